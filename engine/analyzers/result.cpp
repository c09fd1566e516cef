// Filling an analysis result, and reading the texts analyzers take facts from: manifests,
// XML attributes and elements, "Key: value" lines.
#include "analyzer.h"

#include <cstring>
#include <string_view>

#include "engine/formats/inflate.h"
#include "magic.h"

namespace {

// text[0, len) into to (detail_text bytes): spaces at both ends dropped, control bytes left out,
// bytes outside ASCII shown as '?', cut to fit.
void copy_text(char* to, const char* text, std::size_t len) {
    while (len > 0 && (text[0] == ' ' || text[0] == '\t')) ++text, --len;
    while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\t')) --len;
    std::size_t n = 0;
    for (std::size_t i = 0; i < len && n + 1 < detail_text; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) continue;
        to[n++] = c < 0x80 ? static_cast<char>(c) : '?';
    }
    to[n] = 0;
}

}  // namespace

void name_family(detail_result* out, const family_info& f) { out->family = &f; }

void set_version(detail_result* out, const char* text, std::size_t len) { copy_text(out->version, text, len); }

void add_fact(detail_result* out, const char* key, const char* value, std::size_t len) {
    if (out->fact_count == detail_max_facts) return;
    detail_fact& f = out->facts[out->fact_count];
    copy_text(f.value, value, len);
    if (f.value[0] == 0) return;
    f.key = key;
    ++out->fact_count;
}

void add_fact(detail_result* out, const char* key, const char* value) { add_fact(out, key, value, std::strlen(value)); }

void add_fact(detail_result* out, const char* key, std::uint64_t number) {
    char text[24];
    std::size_t k = sizeof text;
    do {
        text[--k] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number);
    add_fact(out, key, text + k, sizeof text - k);
}

void set_payload(detail_result* out, std::uint64_t offset, std::int64_t size) {
    out->has_payload = true;
    out->payload_offset = offset;
    out->payload_size = size;
}

namespace {

long long window_read(void* ctx, std::uint64_t offset, void* buf, std::size_t n) {
    const window& w = *static_cast<const window*>(ctx);
    return w.base->read_at(w.base->ctx, w.offset + offset, buf, n);
}

}  // namespace

byte_source window_source(window* w, std::uint64_t size) { return {w, static_cast<std::int64_t>(size), window_read}; }

std::string_view member_text(const subject& s, zip_mark m) {
    if (!s.zip || !has(*s.zip, m)) return {};
    const zip_member& e = s.zip->marked[m];
    std::uint64_t at = 0;
    if (!zip_data_offset(s.r, e.local_offset, &at)) return {};
    scratch& w = *s.work;
    long long n = -1;
    if (e.method == 0) {
        const std::size_t want = e.compressed < inflate_out_size ? static_cast<std::size_t>(e.compressed) : inflate_out_size;
        n = s.r.read_some(at, w.out, want);
    } else if (e.method == 8) {
        const std::size_t want = e.compressed < inflate_in_size ? static_cast<std::size_t>(e.compressed) : inflate_in_size;
        const long long got = s.r.read_some(at, w.in, want);
        if (got >= 0) n = inflate_head(w.in, static_cast<std::size_t>(got), w.out, inflate_out_size);
    }
    if (n < 0) return {};
    return {reinterpret_cast<const char*>(w.out), static_cast<std::size_t>(n)};
}

std::uint64_t find_in(const subject& s, std::uint64_t from, std::uint64_t len, const sig_index& ix, std::size_t longest,
                      int* row) {
    unsigned char* buf = s.work->in;
    // Each piece overlaps the one before by the longest row less one, so no row is cut in two.
    for (std::uint64_t p = from; p < from + len;) {
        const std::uint64_t left = from + len - p;
        const std::size_t n = left < inflate_in_size ? static_cast<std::size_t>(left) : inflate_in_size;
        if (n < longest || !s.r.read(p, buf, n)) return not_found;
        const long long hit = magic::search(ix, longest, buf, n, row);
        if (hit >= 0) return p + static_cast<std::uint64_t>(hit);
        if (n == left) break;
        p += n - (longest - 1);
    }
    return not_found;
}

std::size_t version_length(const char* text, std::size_t len) {
    std::size_t n = 0;
    while (n < len && ((text[n] >= '0' && text[n] <= '9') || (n > 0 && text[n] == '.'))) ++n;
    while (n > 0 && text[n - 1] == '.') --n;
    return n;
}

bool stub_end(const subject& s, std::uint64_t* at) {
    std::uint64_t end = 0;
    if (s.pe) return pe_stub_data(*s.pe, s.size, at, &end);
    if (!s.elf) return false;
    *at = s.elf->end;
    return *at > 0 && *at < s.size;
}

std::uint64_t data_end(const subject& s) {
    std::uint64_t start = 0, end = 0;
    if (!s.pe) return s.size;
    return pe_stub_data(*s.pe, s.size, &start, &end) ? end : pe_data_end(*s.pe, s.size);
}

namespace {

constexpr sig_entry archive_rows[] = {magic::seven_zip, magic::rar5, magic::rar4, magic::cab, magic::zip_local};
static_assert(sizeof archive_rows / sizeof archive_rows[0] == archive_kinds);
constexpr sig_index archive_index = make_index(archive_rows);
constexpr std::size_t longest_archive = 8;

}  // namespace

bool scan_after_stub(const subject& s, stub_scan* out) {
    for (std::uint64_t& a : out->at) a = not_found;
    std::uint64_t from = 0;
    if (!stub_end(s, &from)) return false;
    const std::uint64_t last = s.size - from < sfx_search ? s.size : from + sfx_search;
    unsigned char* buf = s.work->in;
    // A piece at a time, each overlapping the one before by the longest signature less one;
    // within a piece, from each hit on, until every kind is placed.
    for (std::uint64_t p = from; p < last; p += inflate_in_size - (longest_archive - 1)) {
        const std::size_t n = last - p < inflate_in_size ? static_cast<std::size_t>(last - p) : inflate_in_size;
        if (!s.r.read(p, buf, n)) return false;
        // Rows shorter than the longest are not looked for in a piece's last bytes: only the
        // file's very end, where no archive fits anyway, is left out.
        for (std::size_t at = 0; at + longest_archive <= n;) {
            int row = 0;
            const long long hit = magic::search(archive_index, longest_archive, buf + at, n - at, &row);
            if (hit < 0) break;
            const std::uint64_t where = p + at + static_cast<std::uint64_t>(hit);
            if (out->at[row] == not_found) out->at[row] = where;
            at += static_cast<std::size_t>(hit) + 1;
        }
        if (n < inflate_in_size) break;
    }
    return true;
}

void stub_version(const subject& s, const char* product, detail_result* out) {
    if (!s.pe) return;
    char text[detail_text];
    if (!pe_version_text(s.r, *s.pe, "ProductName", text, sizeof text) || !std::strstr(text, product)) return;
    const std::size_t n = pe_version_text(s.r, *s.pe, "ProductVersion", text, sizeof text);
    set_version(out, text, version_length(text, n));
}

const char* pe_machine_name(std::uint16_t machine) {
    switch (machine) {
    case 0x14C: return "i386";
    case 0x8664: return "amd64";
    case 0xAA64: return "arm64";
    case 0x1C0:
    case 0x1C4: return "arm";
    default: return nullptr;
    }
}

const char* elf_machine_name(std::uint16_t machine) {
    switch (machine) {
    case 3: return "i386";
    case 62: return "amd64";
    case 183: return "arm64";
    case 40: return "arm";
    default: return nullptr;
    }
}

const char* find_text(const char* text, std::size_t len, const char* needle) {
    const std::size_t at = std::string_view(text, len).find(needle);
    return at == std::string_view::npos ? nullptr : text + at;
}

const char* xml_attribute(const char* text, std::size_t len, const char* after, const char* name, std::size_t* n) {
    const char* from = find_text(text, len, after);
    if (!from) return nullptr;
    const char* end = text + len;
    const char* close = static_cast<const char*>(std::memchr(from, '>', static_cast<std::size_t>(end - from)));
    if (close) end = close;
    const std::size_t name_len = std::strlen(name);
    for (const char* p = from + 1; p + name_len + 2 <= end; ++p) {
        // The name must stand alone: after a space, and followed by ="
        if ((p[-1] != ' ' && p[-1] != '\t' && p[-1] != '\n' && p[-1] != '\r') || std::memcmp(p, name, name_len) != 0 ||
            p[name_len] != '=' || p[name_len + 1] != '"')
            continue;
        const char* v = p + name_len + 2;
        const char* q = static_cast<const char*>(std::memchr(v, '"', static_cast<std::size_t>(end - v)));
        if (!q) return nullptr;
        *n = static_cast<std::size_t>(q - v);
        return v;
    }
    return nullptr;
}

const char* xml_element(const char* text, std::size_t len, const char* name, std::size_t* n) {
    char open[64], close[64];
    const std::size_t name_len = std::strlen(name);
    if (name_len + 4 > sizeof open) return nullptr;
    open[0] = '<';
    std::memcpy(open + 1, name, name_len);
    open[name_len + 1] = '>';
    open[name_len + 2] = 0;
    close[0] = '<';
    close[1] = '/';
    std::memcpy(close + 2, name, name_len);
    close[name_len + 2] = '>';
    close[name_len + 3] = 0;
    const char* v = find_text(text, len, open);
    if (!v) return nullptr;
    v += name_len + 2;
    const char* e = find_text(v, static_cast<std::size_t>(text + len - v), close);
    if (!e) return nullptr;
    *n = static_cast<std::size_t>(e - v);
    return v;
}

const char* header_field(const char* text, std::size_t len, const char* key, std::size_t* n) {
    const std::size_t key_len = std::strlen(key);
    for (std::size_t i = 0; i + key_len < len;) {
        if (std::memcmp(text + i, key, key_len) == 0 && text[i + key_len] == ':') {
            const char* v = text + i + key_len + 1;
            std::size_t k = 0;
            while (v + k < text + len && v[k] != '\r' && v[k] != '\n') ++k;
            *n = k;
            return v;
        }
        const char* nl = static_cast<const char*>(std::memchr(text + i, '\n', len - i));
        if (!nl) break;
        i = static_cast<std::size_t>(nl - text) + 1;
    }
    return nullptr;
}
