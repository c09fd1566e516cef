// RPM packages: the lead and the two header structures after it.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

inline constexpr read_budget rpm_budget{2, 96 + 16 + 16};

// at: where ED AB EE DB starts.
confidence rpm_confidence(format_reader& r, std::uint64_t at);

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

// The signature header after the lead of the package at at, and the main header at the next
// 8-byte boundary after it; false when either is not there.
bool rpm_headers(format_reader& r, std::uint64_t at, rpm_header* signature, rpm_header* main);
