// Zstandard: the first frame's header and its block headers.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The frame header, one 3-byte read per block header followed (8 at most), and what follows
// the frame.
inline constexpr read_budget zstd_budget{10, 18 + 8 * 3 + 4};

// at: where the frame's magic starts.
confidence zstd_confidence(format_reader& r, std::uint64_t at);

// The skippable frame's magic and size, then what follows it.
inline constexpr read_budget zstd_skippable_budget{2, 8 + 4};

// at: where a skippable frame's magic (50 to 5F 2A 4D 18) starts.
confidence zstd_skippable_confidence(format_reader& r, std::uint64_t at);
