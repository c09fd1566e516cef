// What the converter's targets share: its core over bytes in memory, and its rows in the clear.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/carve.h"

namespace fuzz {

inline long long memory_read_at(void* ctx, std::uint64_t offset, void* buf, std::size_t n) {
    const auto& d = *static_cast<const std::vector<unsigned char>*>(ctx);
    if (offset >= d.size()) return 0;
    const std::size_t take = n < d.size() - offset ? n : static_cast<std::size_t>(d.size() - offset);
    std::memcpy(buf, d.data() + offset, take);
    return static_cast<long long>(take);
}

inline byte_source memory(const std::vector<unsigned char>& d) {
    return {const_cast<std::vector<unsigned char>*>(&d), static_cast<std::int64_t>(d.size()), memory_read_at};
}

// Whether row r's signature stands at at + its offset, compared byte by byte in the clear.
inline bool row_matches(std::size_t r, const unsigned char* at) {
    const sig_entry& e = carve_table[r];
    for (std::size_t k = 0; k < e.length; ++k)
        if (at[e.offset + k] != sig_byte(e, k)) return false;
    return true;
}

}  // namespace fuzz
