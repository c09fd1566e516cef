// The converter's core: the search for an archive's header from an offset, the PE overlay
// and what it holds, and the start offset as typed. Returns results; the front ends word them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/carve_table.h"
#include "engine/byte_source.h"

inline constexpr std::size_t carve_block = 102400;   // bytes read and searched at a time

// What a method found: a row of carve_table and the file offset where its data starts.
struct carve_found {
    int kind;
    std::uint64_t offset;
};

// The first archive header (rows 1 to 7) at or after start: TESMOR_OK, _NO_ARCHIVE, _SEEK
// (start past what a file offset can be) or _READ. threads: how many search at once (0: one
// per processor; a large file only); the answer is the same for any number. r is read from
// all of them at once.
int carve_search(const byte_source& r, std::uint64_t start, unsigned threads, carve_found* out);

// The overlay (where the PE reader says it starts) and what its first 14 bytes say it is:
// TESMOR_OK, _NOT_PE, _NO_OVERLAY or _READ.
int carve_overlay(const byte_source& r, carve_found* out);

// The start offset as typed: up to 16 hexadecimal digits, either case, nothing else; an
// empty text is 0.
bool parse_offset(const char* text, std::uint64_t* out);
