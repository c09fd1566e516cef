// SquashFS: the superblock and the index of the ID table.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

inline constexpr read_budget squashfs_budget{2, 96 + 8};

// at: where the magic starts.
confidence squashfs_confidence(format_reader& r, std::uint64_t at);
