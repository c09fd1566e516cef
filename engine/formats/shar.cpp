// Shell archives (as GNU sharutils' shar and its forerunners write them): a Bourne shell
// script, "#!/bin/sh" or another shell on its first line, a comment saying what it is, then
// text that unpacks each file from a here-document (sed 's/^X//' << 'SHAR_EOF' > 'name', the
// file's lines, SHAR_EOF alone on a line), and "exit 0" at its end. Files that are not text
// travel uuencoded, so the script is text throughout. Its head as identification read it and
// its last 512 bytes are read: there the last file's here-document closes (or the one GNU's
// shar opens after it, for the MD5 sums), and then the script exits. The MD5 sums cover the
// files it makes, so medium at most.
#include "format_check.h"

#include <array>
#include <string_view>

namespace {

constexpr std::size_t head_cap = 256, tail_cap = 512;

// Text in any 8-bit encoding: no control characters but tab, line feed and carriage return.
// A byte's verdict from a table, so that the loop costs a load and an or a byte: most of what
// the check costs is here.
constexpr auto control = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned c = 0; c < 0x20; ++c) t[c] = c != '\t' && c != '\n' && c != '\r';
    t[0x7F] = 1;
    return t;
}();

bool text(const unsigned char* p, std::size_t n) {
    unsigned bad = 0;
    for (std::size_t i = 0; i < n; ++i) bad |= control[p[i]];
    return bad == 0;
}

bool word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '!';
}

// Whether the line could close a here-document: one word alone (SHAR_EOF, END-of-file, ...),
// none of the shell's own that stand alone on a line.
bool closes(std::string_view line) {
    if (line.size() < 3 || line == "done" || line == "else" || line == "then" || line == "esac") return false;
    for (char c : line)
        if (!word_char(c)) return false;
    return true;
}

// The script's first 256 bytes, which identification read, and its last 512.
constexpr read_budget budget{2, head_cap + tail_cap};

// at: where " This is a shell archive" stands, in the comment after the first line.
confidence shar_confidence(format_reader& r, std::uint64_t at) {
    if (at < 5 || !r.size_known() || r.size() <= at) return confidence::low;
    const std::size_t n = r.size() < head_cap ? static_cast<std::size_t>(r.size()) : head_cap;
    const unsigned char* h = r.view(0, n);
    // The first line, "#!" and a shell, then '#' opening the comment; text from there on.
    const std::size_t first = static_cast<std::size_t>(at);
    if (!h || h[0] != '#' || h[1] != '!' || h[first - 1] != '#' || h[first - 2] != '\n' || h[first - 3] != 'h' ||
        h[first - 4] != 's' || !text(h, n))
        return confidence::low;
    unsigned char t[tail_cap];
    const std::size_t m = r.size() < tail_cap ? static_cast<std::size_t>(r.size()) : tail_cap;
    if (!r.read(r.size() - m, t, m) || !text(t, m)) return confidence::low;
    // From the end: the script's exit on one of its lines, and before it the line that closes
    // the last here-document.
    std::string_view tail(reinterpret_cast<const char*>(t), m);
    while (tail.ends_with('\n') || tail.ends_with('\r')) tail.remove_suffix(1);
    bool exits = false;
    for (std::size_t end = tail.size(); end > 0;) {
        const std::size_t nl = tail.rfind('\n', end - 1);
        if (nl == std::string_view::npos) break;   // the tail's first line may be cut
        std::string_view line = tail.substr(nl + 1, end - nl - 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (exits && closes(line)) return confidence::medium;
        if (line == "exit 0" || line == "exit") exits = true;
        end = nl;
    }
    return confidence::low;
}

using sigdb::sig;

constexpr check_key keys[] = {
    {10, sig<"\x20\x54\x68\x69\x73\x20\x69\x73\x20\x61\x20\x73\x68\x65\x6C\x6C\x20\x61\x72\x63\x68\x69\x76\x65">, 0},
    {11, sig<"\x20\x54\x68\x69\x73\x20\x69\x73\x20\x61\x20\x73\x68\x65\x6C\x6C\x20\x61\x72\x63\x68\x69\x76\x65">, 0},
};

}  // namespace

extern constinit const format_check shar_check{"shar", keys, budget, shar_confidence, key_rows::builtin};
