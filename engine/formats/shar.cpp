// Shell archives (as GNU sharutils' shar and its forerunners write them): a Bourne shell
// script, "#!/bin/sh" or another shell on its first line, a comment saying what it is, then
// text that unpacks each file from a here-document. Files that are not text travel uuencoded,
// so the script is text throughout. Its head, as far as identification read it, is what is
// read: the MD5 sums a script may carry cover the files it makes, so medium at most.
#include "format_check.h"

namespace {

constexpr std::size_t head_cap = 256;

// Text in any 8-bit encoding: no control characters but tab, line feed and carriage return.
bool text(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if ((p[i] < 0x20 && p[i] != '\t' && p[i] != '\n' && p[i] != '\r') || p[i] == 0x7F) return false;
    return true;
}

// The first 256 bytes of the script, which identification read.
constexpr read_budget budget{1, 256};

// at: where " This is a shell archive" stands, in the comment after the first line.
confidence shar_confidence(format_reader& r, std::uint64_t at) {
    if (at < 5 || !r.size_known() || r.size() <= at) return confidence::low;
    const std::size_t n = r.size() < head_cap ? static_cast<std::size_t>(r.size()) : head_cap;
    const unsigned char* h = r.view(0, n);
    // The first line, "#!" and a shell, then '#' opening the comment; text from there on.
    const std::size_t first = static_cast<std::size_t>(at);
    return h && h[0] == '#' && h[1] == '!' && h[first - 1] == '#' && h[first - 2] == '\n' && h[first - 3] == 'h' &&
                   h[first - 4] == 's' && text(h, n)
               ? confidence::medium
               : confidence::low;
}

using sigdb::sig;

constexpr check_key keys[] = {
    {10, sig<"\x20\x54\x68\x69\x73\x20\x69\x73\x20\x61\x20\x73\x68\x65\x6C\x6C\x20\x61\x72\x63\x68\x69\x76\x65">, 0},
    {11, sig<"\x20\x54\x68\x69\x73\x20\x69\x73\x20\x61\x20\x73\x68\x65\x6C\x6C\x20\x61\x72\x63\x68\x69\x76\x65">, 0},
};

}  // namespace

extern constinit const format_check shar_check{"shar", keys, budget, shar_confidence, key_rows::builtin};
