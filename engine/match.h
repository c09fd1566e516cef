// An identification's answer with where it came from: what the engine's steps (identify,
// the deep search, the checks, the walk) hand one another.
#pragma once

#include <cstdint>

#include "signatures.h"

enum class sig_table : unsigned char { none, sfx, header, tail };

// An identification with where it came from.
struct id_match {
    type_info info;
    const char* mime;
    sig_table table;      // none for the unknown result
    int row;              // 1-based row of its table, 0 for the unknown result
    std::uint64_t offset; // file offset where the signature stands
};

enum class id_result { ok, read_error };

// The answer of row (0-based) of a table, its signature standing at offset.
inline id_match match_at(sig_table table, int row, const sig_entry& e, std::uint64_t offset) {
    return {{e.name, e.extension, e.credit}, e.mime, table, row + 1, offset};
}
