// File identification: the reentrant core over any byte source, and the
// identify_file entry point that the main window and plug-ins call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "signatures.h"

#if defined(_WIN32) && !defined(_WIN64)
#define TESMOR_CDECL __cdecl
#else
#define TESMOR_CDECL
#endif

inline constexpr int id_force_sfx = 1;   // flags bit 0: search an SFX whatever the file begins with

enum class sig_table : unsigned char { none, sfx, header, tail };

// An identification with where it came from.
struct id_match {
    type_info info;
    sig_table table;      // none for the unknown result
    int row;              // 1-based row of its table, 0 for the unknown result
    std::uint64_t offset; // file offset where the signature stands
};

// Random access to the bytes under inspection.
struct id_source {
    void* ctx;
    std::int64_t (*size)(void* ctx);                                                  // -1 when unknown
    std::size_t (*read_at)(void* ctx, std::uint64_t offset, unsigned char* buf, std::size_t n); // bytes read
};

// work is the caller's, sfx_window bytes; nothing else is shared, so threads may call at once.
void identify_source(const id_source& src, int flags, unsigned char* work, id_match* out);

// identify_source over a file opened with the C runtime; returns 1 when it cannot be opened.
int identify_path(const char* path, int flags, unsigned char* work, id_match* out);

// Row index of the first row whose bytes stand at window + offset, or -1.
int match_fixed(const unsigned char* window, std::span<const sig_entry> table);

// match_fixed over the header table, through an index by first byte; the same row.
int match_header(const unsigned char* window);

// Row index of the SFX row found at the earliest position of buf[0, size - 26], or -1; *pos gets the position.
int search_sfx(const unsigned char* buf, std::size_t size, std::size_t* pos);

extern "C" int TESMOR_CDECL identify_file(const char* path, type_info* out, int flags);
