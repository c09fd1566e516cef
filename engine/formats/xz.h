// xz: the stream header.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

inline constexpr read_budget xz_budget{1, 12};

// at: where FD "7zXZ" 00 starts.
confidence xz_confidence(format_reader& r, std::uint64_t at);
