// Microsoft Cabinet: the CFHEADER and its first CFFOLDER, for the check and for the
// self-extractors' analysis.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

struct cab_header {
    std::uint32_t size;   // cbCabinet: the cabinet's length
    unsigned files;       // cFiles
    // The first folder's typeCompress, its low nibble the method (0 none, 1 MSZIP, 2 Quantum,
    // 3 LZX); -1 when its record was not reached.
    int compression;
};

// How well the header at `at` (where "MSCF" starts) holds, its fields into *out (zeros, and
// no compression, when it could not be read).
confidence cab_read_header(format_reader& r, std::uint64_t at, cab_header* out);
