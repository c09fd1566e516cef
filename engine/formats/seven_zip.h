// 7-Zip: the signature header, for the check and for the self-extractors' analysis.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

struct seven_zip_start {
    unsigned char major, minor;       // the format's version
    std::uint64_t next, next_size;    // the next header: after the signature header, and its size
    // The archive's bytes from its signature on: the signature header, then up to the next
    // header's end.
    std::uint64_t length() const { return 32 + next + next_size; }
};

// How well the signature header at `at` (where the six signature bytes start) holds, its
// fields into *out (zeros when it could not be read); from medium on they lie inside the data.
confidence seven_zip_read_start(format_reader& r, std::uint64_t at, seven_zip_start* out);
