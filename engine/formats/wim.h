// WIM, pipable: the header and the first stream header after it.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The 208-byte header and the magic of the stream header that follows it.
inline constexpr read_budget wim_budget{1, 208 + 8};

// at: where "WLPWM" starts.
confidence wim_confidence(format_reader& r, std::uint64_t at);
