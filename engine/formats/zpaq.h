// ZPAQ: the first block's header, its model and the segment after it.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The block header (its model at most 1 KiB) and the segment's start.
inline constexpr read_budget zpaq_budget{1, 1024};

// at: where "zPQ" starts (after the locator tag, when there is one).
confidence zpaq_confidence(format_reader& r, std::uint64_t at);
