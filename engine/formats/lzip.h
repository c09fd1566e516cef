// lzip: the member header and the trailer of the last member.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The member header, the trailer at the end of the data, and the start of the last member when
// there are several.
inline constexpr read_budget lzip_budget{3, 6 + 20 + 6};

// at: where "LZIP" starts.
confidence lzip_confidence(format_reader& r, std::uint64_t at);
