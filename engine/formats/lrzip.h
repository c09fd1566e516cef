// LRZIP: the 24-byte magic header of version 0.6 and later.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The magic header and the chunk width after it.
inline constexpr read_budget lrzip_budget{1, 25};

// at: where "LRZI" starts.
confidence lrzip_confidence(format_reader& r, std::uint64_t at);
