// Hashing of plug-in file names and the reader of the ignore list.
#include "ignore_list.h"

#include <cstring>

std::int32_t name_hash(const char* text) {
    std::uint32_t h = 0;
    for (const char* p = text; *p; ++p) h = h * 31 + static_cast<std::uint32_t>(static_cast<signed char>(*p));
    return static_cast<std::int32_t>(h);
}

int is_ignored(const ignore_table& table, std::int32_t hash) {
    for (std::int32_t h : table) {
        if (h == 0) return 0;
        if (h == hash) return 1;
    }
    return 0;
}

namespace {

// One piece as fgets reads it from a text-mode stream: up to cap - 1 bytes, through the first newline.
bool read_piece(std::FILE* f, char* buf, std::size_t cap) {
    std::size_t n = 0;
    while (n + 1 < cap) {
        int c = std::getc(f);
        if (c == EOF) break;
        if (c == '\r') {
            const int next = std::getc(f);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, f);
        }
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[n] = '\0';
    return n > 0;
}

}  // namespace

std::size_t read_ignore_list(std::FILE* f, ignore_table& table) {
    table.fill(0);
    std::size_t stored = 0;
    char line[ignore_piece];
    while (stored < ignore_slots && read_piece(f, line, sizeof line)) {
        std::size_t len = std::strlen(line);
        if (len < 5 || line[0] == '#') continue;
        if (line[len - 1] == '\n') line[--len] = '\0';
        table[stored++] = name_hash(line);
    }
    return stored;
}
