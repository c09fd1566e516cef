// LHA (and LArc, which shares its headers): the first header and what follows its data.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The start of the first header, the header (1 KiB at most), then the start of the next one.
inline constexpr read_budget lha_budget{3, 28 + 1024 + 28};

// at: where the method ("-lh5-", ...) stands, two bytes into the header.
confidence lha_confidence(format_reader& r, std::uint64_t at);
