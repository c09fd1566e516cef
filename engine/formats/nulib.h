// NuFX (ShrinkIt, NuLib): the master header and its CRC.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The 48-byte master header and the first record's magic after it.
inline constexpr read_budget nulib_budget{1, 48 + 4};

// at: where the master header's "NuFile" starts.
confidence nulib_confidence(format_reader& r, std::uint64_t at);
