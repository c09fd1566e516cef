// SZDD (Microsoft's COMPRESS.EXE): the header, and the count of bytes its LZSS data makes.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The 14-byte header, then the compressed data when it is at most 64 KiB.
inline constexpr read_budget szdd_budget{2, 14 + 65536};

// at: where "SZDD" starts.
confidence szdd_confidence(format_reader& r, std::uint64_t at);
