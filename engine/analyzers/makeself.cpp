// makeself: a shell script whose header says "generated using Makeself 2.4.5" and sets
// skip="N" (the script's lines before the archive) and filesizes="N" (the archive's bytes,
// several numbers for several parts); older scripts count the lines in `head -n N "$0"`.
#include <cstring>

#include "analyzer.h"
#include "magic.h"

extern constinit const family_info makeself_family{
    15, "makeself", "makeself self-extracting shell script", "sh FILE --noexec --target DIR", "--quiet"};

namespace {

using sigdb::sig;

constexpr sig_entry generated = magic::row(sig<"generated using Makeself ">);
constexpr sig_index generated_index = make_index({&generated, 1});
constexpr std::size_t mark_search = 512;    // the comment is on the script's second line
constexpr std::size_t header_read = inflate_in_size;   // makeself 2.4's header is 18 KiB

// The first number at text, or false when none starts there.
bool number(const char* text, std::size_t len, std::uint64_t* v) {
    std::size_t i = 0;
    *v = 0;
    for (; i < len && i < 18 && text[i] >= '0' && text[i] <= '9'; ++i) *v = *v * 10 + static_cast<unsigned>(text[i] - '0');
    return i > 0;
}

// The value of `name="..."` at the start of a line: its first byte, with *n its length.
const char* assignment(const char* text, std::size_t len, const char* name, std::size_t* n) {
    char key[32];
    const std::size_t k = std::strlen(name);
    if (k + 4 > sizeof key) return nullptr;
    key[0] = '\n';
    std::memcpy(key + 1, name, k);
    std::memcpy(key + 1 + k, "=\"", 3);
    const char* v = find_text(text, len, key);
    if (!v) return nullptr;
    v += k + 3;
    const char* q = static_cast<const char*>(std::memchr(v, '"', static_cast<std::size_t>(text + len - v)));
    if (!q) return nullptr;
    *n = static_cast<std::size_t>(q - v);
    return v;
}

bool analyze_makeself(const subject& s, detail_result* out) {
    char* text = reinterpret_cast<char*>(s.work->in);
    const std::size_t len = s.size < header_read ? static_cast<std::size_t>(s.size) : header_read;
    if (!s.r.read(0, text, len)) return false;
    const std::size_t head = len < mark_search ? len : mark_search;
    const long long mark = magic::search(generated_index, generated.length, s.work->in, head, nullptr);
    if (mark < 0) return false;

    // The archive starts after the first skip lines.
    std::uint64_t lines = 0, bytes = 0;
    std::size_t n = 0;
    const char* v = assignment(text, len, "skip", &n);
    if (!v && (v = find_text(text, len, "offset=`head -n ")) != nullptr) v += 16;   // before 2.3
    if (!v || !number(v, static_cast<std::size_t>(text + len - v), &lines)) return false;
    std::uint64_t offset = 0;
    for (std::uint64_t l = 0; l < lines; ++l) {
        const void* nl = std::memchr(text + offset, '\n', len - offset);
        if (!nl) return false;
        offset = static_cast<std::uint64_t>(static_cast<const char*>(nl) - text) + 1;
    }
    const char* sizes = assignment(text, len, "filesizes", &n);
    if (!sizes) return false;
    for (std::size_t i = 0; i < n;) {
        std::uint64_t part = 0;
        if (!number(sizes + i, n - i, &part)) return false;
        bytes += part;
        while (i < n && sizes[i] != ' ') ++i;
        while (i < n && sizes[i] == ' ') ++i;
    }
    if (bytes == 0 || !s.r.holds(offset, bytes)) return false;

    name_family(out, makeself_family);
    const char* version = text + mark + generated.length;
    set_version(out, version, version_length(version, len - static_cast<std::size_t>(mark) - generated.length));
    if (const char* c = find_text(text, len, "echo Compression: ")) {
        c += 18;
        std::size_t k = 0;
        while (c + k < text + len && c[k] != '\n' && c[k] != '\r') ++k;
        add_fact(out, "compressor", c, k);
    }
    if (const char* l = assignment(text, len, "label", &n)) add_fact(out, "label", l, n);
    set_payload(out, offset, static_cast<std::int64_t>(bytes));
    return true;
}

constexpr const family_info* families[] = {&makeself_family};
constexpr analyzer analyzers[] = {
    {container::script, 64 * KiB, false, analyze_makeself},   // the header script
};

}  // namespace

extern constinit const analyzer_set makeself_analyzers{families, analyzers};
