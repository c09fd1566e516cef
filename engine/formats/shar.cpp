// Shell archives (as GNU sharutils' shar and its forerunners write them): a Bourne shell
// script, "#!/bin/sh" or another shell on its first line, a comment saying what it is, then
// text that unpacks each file from a here-document ("<<" and the delimiter, commonly
// 'SHAR_EOF'); the script ends with "exit 0". Files that are not text travel uuencoded, so the
// script is text throughout; its head is read up to the first here-document.
#include "shar.h"

#include <cstring>

namespace {

constexpr std::size_t head_cap = 4096;
constexpr char last_line[] = "\nexit 0\n";

// Text in any 8-bit encoding: no control characters but tab, line feed and carriage return.
bool text(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if ((p[i] < 0x20 && p[i] != '\t' && p[i] != '\n' && p[i] != '\r') || p[i] == 0x7F) return false;
    return true;
}

}  // namespace

confidence shar_confidence(format_reader& r, std::uint64_t at) {
    // The first line, "#!" and a shell, then '#' opening the comment.
    if (at < 5 || !r.size_known() || r.size() <= at) return confidence::low;
    const std::uint64_t size = r.size();
    const std::size_t n = size < head_cap ? static_cast<std::size_t>(size) : head_cap;
    if (n <= at) return confidence::low;
    const unsigned char* h = r.view(0, n);
    const std::size_t first = static_cast<std::size_t>(at);
    if (!h || h[0] != '#' || h[1] != '!' || h[first - 1] != '#' || h[first - 2] != '\n' || h[first - 3] != 'h' ||
        h[first - 4] != 's')
        return confidence::low;
    const void* here = nullptr;
    for (std::size_t i = first; i + 1 < n && !here; ++i)
        if (h[i] == '<' && h[i + 1] == '<') here = h + i;
    const std::size_t head = here ? static_cast<const unsigned char*>(here) - h : n;
    if (!text(h, head) || !here) return confidence::low;
    unsigned char tail[sizeof last_line - 1];
    if (!r.read(size - sizeof tail, tail, sizeof tail)) return confidence::medium;
    return std::memcmp(tail, last_line, sizeof tail) == 0 ? confidence::high : confidence::medium;
}
