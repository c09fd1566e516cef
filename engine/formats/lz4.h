// LZ4: the frame format's header and block sizes, and the legacy format's block sizes.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The frame header (19 bytes at most), one 4-byte read per block size followed (8 at most), and
// what follows the frame.
inline constexpr read_budget lz4_budget{10, 19 + 8 * 4 + 4};

// at: where the frame's magic, 04 22 4D 18, starts.
confidence lz4_confidence(format_reader& r, std::uint64_t at);

// One 4-byte read per block size followed (8 at most) after the magic.
inline constexpr read_budget lz4_legacy_budget{8, 8 * 4};

// at: where the legacy magic, 02 21 4C 18, starts.
confidence lz4_legacy_confidence(format_reader& r, std::uint64_t at);
