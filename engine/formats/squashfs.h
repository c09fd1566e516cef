// SquashFS: the superblock and the index of the ID table, for the check and for AppImage's
// analysis.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

struct squashfs_super {
    unsigned char magic[4];    // as it stands: "hsqs" for the little-endian file systems of version 4
    std::uint64_t bytes_used;  // version 4: the bytes the file system takes
};

// How well the superblock at `at` (where the magic starts) holds, its fields into *out (zeros
// when it could not be read).
confidence squashfs_read_super(format_reader& r, std::uint64_t at, squashfs_super* out);
