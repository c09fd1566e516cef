// ARJ: the main archive header.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The marker and size, then the basic header (at most 2600 bytes) with them and its CRC.
inline constexpr read_budget arj_budget{2, 4 + 4 + 2600 + 4};

// at: where 60 EA starts.
confidence arj_confidence(format_reader& r, std::uint64_t at);
