// cpio: the first entry's header and the start of the next one, in each of the four formats.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The magic, the first header, it with its name (up to 256 bytes), then the next header.
inline constexpr read_budget cpio_budget{4, 6 + 110 + 110 + 256 + 110};

// at: where the magic starts.
confidence cpio_confidence(format_reader& r, std::uint64_t at);
