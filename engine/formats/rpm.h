// RPM packages: the lead and the two header structures after it.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// A header structure: its index of (tag, type, offset, count) entries, 16 bytes each, and the
// data store after it.
struct rpm_header {
    std::uint64_t index, store;   // file offsets
    std::uint32_t entries, store_size;
    std::uint64_t end;            // past the store
};

// The header whose first 16 bytes are p, standing at `at`: false when its magic is not there or
// its counts are beyond any package's.
bool rpm_header_of(const unsigned char* p, std::uint64_t at, rpm_header* out);

// How well the lead of the package at `at` (where ED AB EE DB starts) and the headers after it
// hold: the signature header after the lead into *signature, and from high on the main header,
// at the next 8-byte boundary after it, into *main.
confidence rpm_read_headers(format_reader& r, std::uint64_t at, rpm_header* signature, rpm_header* main);
