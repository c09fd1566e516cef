// Records of the signature database and of an identification result.
// type_info is seen by plug-ins, so it stays three plain text pointers.
#pragma once

#include <cstddef>

struct sig_entry {
    const char* name;                 // type name, null in the row that closes a table
    const char* extension;            // the extension such files really carry
    const char* credit;               // author or rights holder of the format
    const unsigned char* signature;   // masked, read through sig_byte()
    unsigned char length;             // 1 to 40
    unsigned short offset;            // within the window of the row's table
    const char* mime;                 // registered MIME type, or application/octet-stream
};

// The same record include/tesmor/tesmor_plugin.h gives plug-ins; whichever header comes first
// defines it.
#ifndef TESMOR_TYPE_INFO
#define TESMOR_TYPE_INFO
struct type_info {
    const char* name;
    const char* extension;
    const char* credit;
};
#endif

// Signature bytes are stored XOR-masked so that our own executables, which
// carry every table, never hold a raw archive magic and are not taken for
// self-extractors when they are scanned themselves.
inline constexpr unsigned char sig_mask = 0xA5;

constexpr unsigned char sig_byte(const sig_entry& e, std::size_t i) { return e.signature[i] ^ sig_mask; }

// Whether row a hides row b: a compares only bytes that b compares too, with the same values,
// so a matches wherever b does, and b, consulted after it, never answers. Offsets count from
// the start of the file, or with from_end (tail rows of signature files) back from its end.
constexpr bool covers(const sig_entry& a, const sig_entry& b, bool from_end = false) {
    // Each row's first byte on one axis.
    const long long as = from_end ? -static_cast<long long>(a.offset) : a.offset;
    const long long bs = from_end ? -static_cast<long long>(b.offset) : b.offset;
    if (as < bs || as + a.length > bs + b.length) return false;
    for (std::size_t k = 0; k < a.length; ++k)
        if (sig_byte(a, k) != sig_byte(b, static_cast<std::size_t>(as - bs) + k)) return false;
    return true;
}

// Windows over which the tables are compared.
inline constexpr std::size_t sfx_window = 204800;  // largest part of an executable searched for SFX data
inline constexpr std::size_t sfx_margin = 25;      // last positions of the window never searched
inline constexpr std::size_t head_window = 265;    // head bytes the header table looks at
inline constexpr std::size_t tail_window = 6;      // tail bytes the tail table looks at
inline constexpr std::size_t sfx_min_size = 513;   // smaller executables go through the header and tail tables

inline constexpr std::size_t sfx_rows = 35;
inline constexpr std::size_t tail_rows = 5;
inline constexpr std::size_t header_rows = 244;

extern const type_info unknown_type;   // "-- unknown --" with empty extension and credit
