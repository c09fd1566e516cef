// cramfs: the superblock and the root directory's first entry.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The superblock, then the first entry of the root directory and its name.
inline constexpr read_budget cramfs_budget{3, 76 + 12 + 252};

// at: where "Compressed ROMFS" stands, 16 bytes into the superblock.
confidence cramfs_confidence(format_reader& r, std::uint64_t at);
