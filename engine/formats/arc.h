// ARC (and PAK, which extends its methods): the chain of member headers.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The first header and up to two more along the chain.
inline constexpr read_budget arc_budget{3, 3 * 29};

// at: where the first header's 1A stands.
confidence arc_confidence(format_reader& r, std::uint64_t at);
