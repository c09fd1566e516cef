// The plug-in ignore list reader over any file: the names it stores are those of a plain
// reading (CR LF as one newline, pieces of 1023 bytes, short and '#' lines skipped, at most
// 64 names), and every stored name is then found ignored.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/ignore_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Kept across inputs, so that their memory is allocated once.
    static std::string text;
    static std::vector<std::int32_t> want;
    // The text as a text-mode stream delivers it.
    text.clear();
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') continue;
        text += static_cast<char>(data[i]);
    }
    want.clear();
    for (std::size_t i = 0; i < text.size() && want.size() < ignore_slots;) {
        std::size_t n = 0;
        while (n < ignore_piece - 1 && i + n < text.size() && (n == 0 || text[i + n - 1] != '\n')) ++n;
        char piece[ignore_piece] = {};
        std::memcpy(piece, text.data() + i, n);
        i += n;
        std::size_t len = std::strlen(piece);   // a NUL ends the line as the reader sees it
        if (len < 5 || piece[0] == '#') continue;
        if (piece[len - 1] == '\n') piece[--len] = 0;
        want.push_back(name_hash(piece));
    }

    std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!f) return 0;   // fmemopen refuses an empty buffer on some C libraries
    ignore_table table;
    table.fill(0x5A5A5A5A);
    const std::size_t stored = read_ignore_list(f, table);
    std::fclose(f);
    if (stored != want.size()) std::abort();
    for (std::size_t i = 0; i < ignore_slots; ++i)
        if (table[i] != (i < stored ? want[i] : 0)) std::abort();
    // A zero hash ends the list; every name before the first one is ignored.
    for (std::size_t i = 0; i < stored && table[i] != 0; ++i)
        if (!is_ignored(table, table[i])) std::abort();
    return 0;
}
