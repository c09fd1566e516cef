// Compress (.Z): the flags byte and the first LZW codes of the stream.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The magic, the flags and the first 64 codes, of 9 bits.
inline constexpr read_budget compress_budget{1, 3 + 72};

// at: where the magic 1F 9D starts.
confidence compress_confidence(format_reader& r, std::uint64_t at);
