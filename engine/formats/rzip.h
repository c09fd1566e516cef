// RZIP: the header's version and size.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The 10-byte header.
inline constexpr read_budget rzip_budget{1, 10};

// at: where "RZIP" starts.
confidence rzip_confidence(format_reader& r, std::uint64_t at);
