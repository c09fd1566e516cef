// Structure analysis of one file, asked for on its own (the command line's --detail): which
// installer, packer or package format built it, from the structures themselves. Identification
// never calls it, so without it nothing here runs.
#pragma once

#include <cstddef>

#include "analyzer.h"
#include "detail.h"
#include "engine/match.h"

inline constexpr std::size_t cache_block = 16384;   // bytes read at a time, so analyzers share small reads
inline constexpr std::size_t cache_blocks = 4;

// Everything one analysis works in, the caller's (about 120 KiB): threads each bring their own.
struct detail_work {
    unsigned char blocks[cache_blocks][cache_block];
    scratch work;
    pe_image pe;
    elf_image elf;
    zip_listing zip;
    stub_scan scan;
};

// Analyzes the file src reads, whose first known_len bytes are at known already (what
// identification read; known may be null). out->family is null when no family's structure is
// there. read_error only when the file itself cannot be read; a source of unknown size is not
// analyzed.
id_result analyze_source(const byte_source& src, const unsigned char* known, std::size_t known_len, detail_work* work,
                         detail_result* out);

// The vocabulary: how many families the analyzers name, and the family at a place of it (its
// order as the guide lists it), or null past the last.
std::size_t family_count();
const family_info* family_at(std::size_t place);
