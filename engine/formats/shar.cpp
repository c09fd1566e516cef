// Shell archives (as GNU sharutils' shar and its forerunners write them): a Bourne shell
// script, "#!/bin/sh" or another shell on its first line, a comment saying what it is, then
// text that unpacks each file from a here-document (sed 's/^X//' << 'SHAR_EOF' > 'name', the
// file's lines, SHAR_EOF alone on a line), and "exit 0" at its end. Files that are not text
// travel uuencoded, so the script is text throughout. The MD5 sums a script may carry cover
// the files it makes, so medium at most.
#include "format_check.h"

#include <string_view>

namespace {

constexpr std::size_t head_cap = 8192, tail_cap = 1024;

// Text in any 8-bit encoding: no control characters but tab, line feed and carriage return.
bool text(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if ((p[i] < 0x20 && p[i] != '\t' && p[i] != '\n' && p[i] != '\r') || p[i] == 0x7F) return false;
    return true;
}

bool word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// Whether `s` holds `line` alone on a line at or after `from` (a line feed before it, a line
// feed or carriage return after).
bool has_line(std::string_view s, std::size_t from, std::string_view line) {
    for (std::size_t at = s.find(line, from); at != std::string_view::npos; at = s.find(line, at + 1)) {
        const std::size_t end = at + line.size();
        if (at > 0 && s[at - 1] == '\n' && end < s.size() && (s[end] == '\n' || s[end] == '\r')) return true;
    }
    return false;
}

// The first here-document opened in `s` ("<<", "<<-", the delimiter bare, quoted or after a
// backslash): its delimiter, and in *after where its line ends; empty when there is none.
std::string_view here_document(std::string_view s, std::size_t* after) {
    for (std::size_t at = s.find("<<"); at != std::string_view::npos; at = s.find("<<", at + 2)) {
        std::size_t i = at + 2;
        if (i < s.size() && s[i] == '-') ++i;
        while (i < s.size() && s[i] == ' ') ++i;
        if (i < s.size() && (s[i] == '\\' || s[i] == '\'' || s[i] == '"')) ++i;
        std::size_t end = i;
        while (end < s.size() && word_char(s[end])) ++end;
        const std::size_t line_end = s.find('\n', end);
        if (end > i && line_end != std::string_view::npos) {
            *after = line_end;
            return s.substr(i, end - i);
        }
    }
    return {};
}

// The script's first 8 KiB, where it opens its first here-document, and its last 1 KiB, where
// the last one closes and the script exits.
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
    const std::string_view head(reinterpret_cast<const char*>(h), n);
    // The tail, unless the head reached it.
    unsigned char t[tail_cap];
    std::string_view tail = head;
    if (r.size() > n) {
        const std::size_t m = r.size() - n < tail_cap ? static_cast<std::size_t>(r.size() - n) : tail_cap;
        if (!r.read(r.size() - m, t, m) || !text(t, m)) return confidence::low;
        tail = std::string_view(reinterpret_cast<const char*>(t), m);
    }
    std::size_t after = 0;
    bool in_head = true;
    std::string_view delimiter = here_document(head, &after);
    if (delimiter.empty()) {
        delimiter = here_document(tail, &after);
        in_head = false;
    }
    if (delimiter.empty()) return confidence::low;
    const bool closed = (in_head && has_line(head, after, delimiter)) || has_line(tail, in_head ? 0 : after, delimiter);
    const bool exits = has_line(tail, 0, "exit 0") || has_line(tail, 0, "exit") ||
                       tail.ends_with("\nexit 0") || tail.ends_with("\nexit");
    return closed && exits ? confidence::medium : confidence::low;
}

using sigdb::sig;

constexpr check_key keys[] = {
    {10, sig<"\x20\x54\x68\x69\x73\x20\x69\x73\x20\x61\x20\x73\x68\x65\x6C\x6C\x20\x61\x72\x63\x68\x69\x76\x65">, 0},
    {11, sig<"\x20\x54\x68\x69\x73\x20\x69\x73\x20\x61\x20\x73\x68\x65\x6C\x6C\x20\x61\x72\x63\x68\x69\x76\x65">, 0},
};

}  // namespace

extern constinit const format_check shar_check{"shar", keys, budget, shar_confidence, key_rows::builtin};
