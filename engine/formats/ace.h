// ACE: the main archive header.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The main header's CRC and size, then up to 1 KiB of it with them.
inline constexpr read_budget ace_budget{2, 4 + 4 + 1024};

// at: where "**ACE**" stands, seven bytes into the main header.
confidence ace_confidence(format_reader& r, std::uint64_t at);
