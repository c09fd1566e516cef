// The magic numbers the installer analyzers look for, stored masked as every signature is: our
// own executables carry them, and must not be taken for self-extractors.
// Compared through the matcher's match_fixed, out of line, so that no comparison is folded back
// into the clear bytes.
#pragma once

#include "engine/masked.h"
#include "engine/sig_search.h"

namespace magic {

constexpr sig_entry row(sigdb::sig_span s) {
    return {"", "", "", s.bytes, static_cast<unsigned char>(s.length), 0, ""};
}

using sigdb::sig;

// Whether row's bytes stand at p.
inline bool at(const unsigned char* p, const sig_entry& row) { return match_fixed(p, {&row, 1}) == 0; }

// The earliest position in buf[0, size) where one of the rows ix indexes stands in full (rows at
// most `longest` bytes long), the row's index in *row; -1 when there is none.
inline long long search(const sig_index& ix, std::size_t longest, const unsigned char* buf, std::size_t size, int* row) {
    if (size < longest) return -1;
    std::size_t pos = 0;
    const int r = search_table(ix, buf, size, size - longest, &pos);
    if (r < 0) return -1;
    if (row) *row = r;
    return static_cast<long long>(pos);
}

inline constexpr sig_entry zip_local = row(sig<"\x50\x4B\x03\x04">);
inline constexpr sig_entry seven_zip = row(sig<"\x37\x7A\xBC\xAF\x27\x1C">);
inline constexpr sig_entry rar4 = row(sig<"\x52\x61\x72\x21\x1A\x07\x00">);
inline constexpr sig_entry rar5 = row(sig<"\x52\x61\x72\x21\x1A\x07\x01\x00">);
inline constexpr sig_entry cab = row(sig<"\x4D\x53\x43\x46\x00\x00\x00\x00">);
inline constexpr sig_entry squashfs = row(sig<"hsqs">);

}  // namespace magic
