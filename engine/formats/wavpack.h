// WavPack: the first block's header and the start of the block after it.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The first block's 32-byte header, then the next block's magic and size.
inline constexpr read_budget wavpack_budget{2, 32 + 10};

// at: where "wvpk" starts.
confidence wavpack_confidence(format_reader& r, std::uint64_t at);
