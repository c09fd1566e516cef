// bzip2: the stream header and the end-of-stream marker.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The header with the first block's magic; the last 11 bytes of the data.
inline constexpr read_budget bzip2_budget{2, 10 + 11};

// at: where "BZh" starts.
confidence bzip2_confidence(format_reader& r, std::uint64_t at);
