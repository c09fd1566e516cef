// tar: the first header block and its checksum.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

inline constexpr read_budget tar_budget{1, 512};

// at: where "ustar" stands, 257 bytes into the header block.
confidence tar_confidence(format_reader& r, std::uint64_t at);
