// Unix ar archives: the member headers, for the check and for listing the members.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader.h"

struct ar_member {
    unsigned char name[16];     // as stored: padded with spaces; GNU ends names with '/'
    std::uint64_t data;         // file offset of its data
    std::uint64_t size;         // bytes of data
};

// Calls fn on the members in order, at most max of them, one read of 60 bytes each; fn returns
// false to stop. A header that does not hold ends the walk. How many members fn saw.
std::size_t ar_for_each_member(format_reader& r, std::uint64_t at, std::size_t max,
                               bool (*fn)(void* ctx, const ar_member& m), void* ctx);
