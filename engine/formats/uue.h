// uuencode and xxencode: the begin line and the first encoded line.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The begin line and the first line of data.
inline constexpr read_budget uue_budget{1, 512};

// at: where "begin " starts.
confidence uue_confidence(format_reader& r, std::uint64_t at);
