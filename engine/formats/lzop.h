// lzop: the file header.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The header's fixed fields, then the header with its name (at most 255 bytes) and checksum.
inline constexpr read_budget lzop_budget{2, 9 + 34 + 9 + 34 + 255 + 4};

// at: where the nine magic bytes start.
confidence lzop_confidence(format_reader& r, std::uint64_t at);
