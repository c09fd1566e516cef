// WIM: the header, and the first stream header after it (pipable) or the XML data's start.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The 208-byte header and the magic of the stream header that follows it, or the first 4
// bytes of the XML data.
inline constexpr read_budget wim_budget{2, 208 + 8 + 4};

// at: where "MSWIM" or "WLPWM" starts.
confidence wim_confidence(format_reader& r, std::uint64_t at);
