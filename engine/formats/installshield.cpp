// InstallShield's launcher layouts, their records and the launcher's encoding; the cabinets'
// common header.
#include "installshield.h"

#include <cstring>

#include "engine/analyzers/magic.h"

namespace {

using sigdb::sig;

constexpr sig_entry header_magic = magic::row(sig<"InstallShield\0">);
constexpr sig_entry stream_magic = magic::row(sig<"ISSetupStream\0">);
constexpr sig_entry debug_magic = magic::row(sig<"NB10">);
constexpr sig_entry cabinet_magic = magic::row(sig<"ISc(">);

constexpr std::size_t header_size = 46;
constexpr std::size_t header_record = 312;   // name[260], flags at 260, the length at 268, the Unicode flag at 280
constexpr std::size_t header_name = 260;
constexpr std::size_t stream_record = 24;    // the name's length, flags at 4, the length at 10, the Unicode flag at 22
constexpr std::size_t stream_extra = 24;     // what a type 4 record holds before the name
constexpr std::uint32_t stream_max_type = 4;
constexpr std::uint32_t max_name_bytes = 1040;   // 520 UTF-16 characters
// A debug record is "NB10", three 32-bit fields and the path of its program database; the
// header follows it, within this many bytes, behind whatever else the linker left there.
constexpr std::size_t debug_fixed = 16, debug_path_max = 1024, debug_window = 4096;
constexpr std::size_t player_entry = 600;          // room for an ANSI entry's four texts
constexpr std::size_t player_wide_entry = 1200;    // and a UTF-16 one's
constexpr std::uint32_t player_wide_max = 65535;   // files a wide list may count
constexpr std::size_t size_digits = 12;
constexpr unsigned char key_constant[4] = {0x13, 0x35, 0x86, 0x07};
constexpr std::size_t block = 1024;

void make_key(const unsigned char* seed, std::size_t n, is_file* f) {
    for (std::size_t i = 0; i < n; ++i) f->key[i] = seed[i] ^ key_constant[i % 4];
    f->key_len = n;
}

void set_flags(std::uint32_t flags, bool deflated, is_file* f) {
    f->encoding = (flags & 4) ? is_encoding::blocks : (flags & 6) == 2 ? is_encoding::whole : is_encoding::none;
    f->deflated = deflated;
}

// UTF-16LE p[0, 2 * units) as UTF-8 into out (is_name_max bytes at most), up to the first NUL;
// an unpaired surrogate becomes U+FFFD, as Windows converts it. Its length.
std::size_t utf16_to_utf8(const unsigned char* p, std::size_t units, char* out) {
    std::size_t n = 0;
    const auto put = [&](std::uint32_t c) {
        unsigned char b[4];
        std::size_t k = 0;
        if (c < 0x80) {
            b[k++] = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            b[k++] = static_cast<unsigned char>(0xC0 | c >> 6);
            b[k++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            b[k++] = static_cast<unsigned char>(0xE0 | c >> 12);
            b[k++] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
            b[k++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            b[k++] = static_cast<unsigned char>(0xF0 | c >> 18);
            b[k++] = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
            b[k++] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
            b[k++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
        if (n + k > is_name_max) return;
        std::memcpy(out + n, b, k);
        n += k;
    };
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t c = le16(p + 2 * i);
        if (c == 0) break;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            const std::uint32_t low = le16(p + 2 * i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        put(c);
    }
    out[n] = 0;
    return n;
}

// A name holds no control character (a record read at the wrong place does).
bool name_ok(const char* s, std::size_t n) {
    if (n == 0) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(s[i]) < 0x20) return false;
    return true;
}

// A size in decimal digits; false when the text is anything else.
bool decimal(const char* s, std::size_t n, std::uint64_t* v) {
    if (n == 0 || n > size_digits) return false;
    *v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        *v = *v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    }
    return true;
}

// A version is digits and dots, or empty.
bool version_ok(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if ((s[i] < '0' || s[i] > '9') && s[i] != '.') return false;
    return true;
}

bool header_file(format_reader& r, std::uint64_t at, std::uint64_t end, is_file* f) {
    unsigned char h[header_record];
    if (!r.read(at, h, sizeof h)) return false;
    const void* nul = std::memchr(h, 0, header_name);
    if (!nul) return false;
    const std::size_t n = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - h);
    std::memcpy(f->name, h, n);
    f->name[n] = 0;
    f->name_len = n;
    if (!name_ok(f->name, n)) return false;
    make_key(h, n, f);
    set_flags(le32(h + 260), le16(h + 280) != 0, f);
    f->data = at + header_record;
    f->stored = le32(h + 268);
    return f->data <= end && f->stored <= end - f->data;
}

bool stream_file(format_reader& r, std::uint32_t type, std::uint64_t at, std::uint64_t end, is_file* f) {
    unsigned char h[stream_record];
    unsigned char name[max_name_bytes];
    if (!r.read(at, h, sizeof h)) return false;
    const std::uint32_t name_bytes = le32(h);
    if (name_bytes < 2 || name_bytes > max_name_bytes) return false;
    const std::uint64_t name_at = at + stream_record + (type == 4 ? stream_extra : 0);
    if (!r.read(name_at, name, name_bytes)) return false;
    f->name_len = utf16_to_utf8(name, name_bytes / 2, f->name);
    if (!name_ok(f->name, f->name_len)) return false;
    make_key(reinterpret_cast<const unsigned char*>(f->name), f->name_len, f);
    set_flags(le32(h + 4), le16(h + 22) != 0, f);
    f->data = name_at + name_bytes;
    f->stored = le32(h + 10);
    return f->data <= end && f->stored <= end - f->data;
}

// An entry's four texts in e[0, n), in units of 1 byte (ANSI, printable ASCII) or 2 (UTF-16):
// where each starts and its length in units. The bytes they took, 0 when they are no entry's.
std::size_t entry_texts(const unsigned char* e, std::size_t n, std::size_t unit, std::size_t start[4], std::size_t len[4]) {
    std::size_t at = 0;
    for (int t = 0; t < 4; ++t) {
        start[t] = at;
        while (at + unit <= n && (unit == 1 ? e[at] : le16(e + at)) != 0) {
            const unsigned c = unit == 1 ? e[at] : le16(e + at);
            if (c < 0x20 || (unit == 1 && c >= 0x7F)) return 0;
            at += unit;
        }
        if (at + unit > n) return 0;
        len[t] = (at - start[t]) / unit;
        at += unit;
    }
    return at;
}

bool player_file(format_reader& r, std::uint64_t at, std::uint64_t end, bool wide, is_file* f) {
    if (at >= end) return false;
    unsigned char e[player_wide_entry];
    const std::size_t room = wide ? player_wide_entry : player_entry;
    const std::size_t n = end - at < room ? static_cast<std::size_t>(end - at) : room;
    if (!r.read(at, e, n)) return false;
    std::size_t start[4], len[4];
    const std::size_t unit = wide ? 2 : 1;
    const std::size_t used = entry_texts(e, n, unit, start, len);
    if (used == 0 || len[0] == 0) return false;
    // The version and the size, as ASCII.
    char text[2][size_digits + 32];
    for (int t = 2; t < 4; ++t) {
        if (len[t] > sizeof text[0]) return false;
        for (std::size_t i = 0; i < len[t]; ++i) {
            const unsigned c = wide ? le16(e + start[t] + 2 * i) : e[start[t] + i];
            if (c >= 0x7F) return false;
            text[t - 2][i] = static_cast<char>(c);
        }
    }
    std::uint64_t size = 0;
    if (!version_ok(text[0], len[2]) || !decimal(text[1], len[3], &size)) return false;
    if (wide) {
        f->name_len = utf16_to_utf8(e + start[0], len[0], f->name);
    } else {
        std::memcpy(f->name, e + start[0], len[0]);
        f->name[len[0]] = 0;
        f->name_len = len[0];
    }
    f->key_len = 0;
    f->encoding = is_encoding::none;
    f->deflated = false;
    f->data = at + used;
    f->stored = size;
    return f->data <= end && f->stored <= end - f->data;
}

// A header at `at` whose first record holds together.
bool header_at(format_reader& r, std::uint64_t at, std::uint64_t end, is_launcher* out) {
    unsigned char h[header_size];
    if (!r.read(at, h, sizeof h)) return false;
    const bool stream = magic::at(h, stream_magic);
    if (!stream && !magic::at(h, header_magic)) return false;
    is_launcher l{};
    l.layout = stream ? is_layout::stream : is_layout::header;
    l.header = at;
    l.first = at + header_size;
    l.count = le16(h + 14);
    l.type = stream ? le32(h + 16) : 0;
    if (l.count == 0 || l.type > stream_max_type) return false;
    is_file first;
    if (!is_read_file(r, l, l.first, end, &first)) return false;
    *out = l;
    return true;
}

// The header behind a debug record at `at`: its path read past, then the first header within
// debug_window bytes.
bool after_debug_record(format_reader& r, std::uint64_t at, std::uint64_t end, is_launcher* out) {
    unsigned char buf[debug_window];
    std::uint64_t from = at + debug_fixed;
    if (from >= end) return false;
    std::size_t n = end - from < debug_path_max ? static_cast<std::size_t>(end - from) : debug_path_max;
    if (!r.read(from, buf, n)) return false;
    const void* nul = std::memchr(buf, 0, n);
    if (!nul) return false;
    from += static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - buf) + 1;
    n = end - from < sizeof buf ? static_cast<std::size_t>(end - from) : sizeof buf;
    if (n < header_size || !r.read(from, buf, n)) return false;
    for (std::size_t i = 0; i + header_size <= n; ++i) {
        if (buf[i] != 'I' || !(magic::at(buf + i, header_magic) || magic::at(buf + i, stream_magic))) continue;
        if (header_at(r, from + i, end, out)) {
            out->debug_record = true;
            return true;
        }
    }
    return false;
}

}  // namespace

bool is_find_launcher(format_reader& r, std::uint64_t at, std::uint64_t end, is_launcher* out) {
    unsigned char h[4];
    if (at >= end || end - at < sizeof h || !r.read(at, h, sizeof h)) return false;
    if (magic::at(h, debug_magic)) return after_debug_record(r, at, end, out);
    if (header_at(r, at, end, out)) return true;
    is_file first;
    const std::uint32_t wide_count = le32(h);
    if (wide_count > 0 && wide_count <= player_wide_max) {
        *out = {is_layout::player_wide, at, at + 4, static_cast<unsigned>(wide_count), 0, false};
        if (is_read_file(r, *out, out->first, end, &first)) return true;
    }
    *out = {is_layout::player, at, at, 0, 0, false};
    return is_read_file(r, *out, at, end, &first);
}

bool is_read_file(format_reader& r, const is_launcher& l, std::uint64_t at, std::uint64_t end, is_file* out) {
    bool ok = false;
    switch (l.layout) {
    case is_layout::header: ok = header_file(r, at, end, out); break;
    case is_layout::stream: ok = stream_file(r, l.type, at, end, out); break;
    case is_layout::player: ok = player_file(r, at, end, false, out); break;
    case is_layout::player_wide: ok = player_file(r, at, end, true, out); break;
    }
    if (ok) out->next = out->data + out->stored;
    return ok;
}

void is_decode(const is_file& f, std::uint64_t pos, unsigned char* p, std::size_t n) {
    if (f.encoding == is_encoding::none || f.key_len == 0) return;
    const bool blocks = f.encoding == is_encoding::blocks;
    std::size_t in_block = static_cast<std::size_t>(pos % block);
    std::size_t k = static_cast<std::size_t>((blocks ? in_block : pos) % f.key_len);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned b = p[i];
        p[i] = static_cast<unsigned char>(~(f.key[k] ^ ((b << 4 | b >> 4) & 0xFF)));
        if (++k == f.key_len) k = 0;
        if (blocks && ++in_block == block) in_block = k = 0;
    }
}

bool is_cabinet_header(const unsigned char* h, std::size_t n, is_cabinet* out) {
    if (n < is_cabinet_head || !magic::at(h, cabinet_magic)) return false;
    *out = {le32(h + 4), le32(h + 12), le32(h + 16)};
    return true;
}

unsigned is_cabinet_major(std::uint32_t version) {
    switch (version >> 24) {
    case 1: return version >> 12 & 0xF;
    case 2:
    case 4: return (version & 0xFFFF) / 100;
    default: return 0;
    }
}

namespace {

// The descriptor's parts as libunshield reads them (cabfile.h, libunshield.c, file.c,
// file_group.c, component.c).
constexpr std::uint32_t descriptor_fixed = 0x276;   // counts, then 71 file group and 71 component list offsets
constexpr std::uint32_t group_lists = 0x3E, component_lists = 0x15A, list_heads = 71;
constexpr std::uint32_t v5_file = 0x3A, v6_file = 0x57, v6_file_name = 0x3A, v6_file_previous = 0x4C, v6_file_links = 0x54;
constexpr unsigned link_previous = 1;   // the file's data is an earlier file's
constexpr std::uint32_t max_entries = 1u << 20;   // directories and files: far more than any set
constexpr unsigned max_links = 65536;             // list entries followed in all

struct descriptor {
    const unsigned char* p;
    std::uint32_t size;
    bool wide;   // names in UTF-16 (version 17 on)

    bool has(std::uint64_t at, std::uint64_t n) const { return at <= size && n <= size - at; }
    bool u32(std::uint64_t at, std::uint32_t* v) const {
        if (!has(at, 4)) return false;
        *v = le32(p + at);
        return true;
    }
    // A name at `at` ends within the descriptor. libunshield converts a UTF-16 name, and the
    // unit after its end, into two bytes a unit, and stops the program when they do not fit:
    // each unit must be below U+0800.
    bool name(std::uint64_t at) const {
        if (!wide) return at < size && std::memchr(p + at, 0, size - at) != nullptr;
        for (std::uint64_t i = at; has(i, 2); i += 2) {
            const unsigned u = le16(p + i);
            if (u >= 0x800) return false;
            if (u == 0) return has(i + 2, 2) && le16(p + i + 2) < 0x800;
        }
        return false;
    }
};

// One list of groups or components from its head: each entry (name, descriptor, next) and
// what its descriptor holds; links counts the entries followed, against loops.
bool list_sound(const descriptor& d, std::uint32_t at, bool components, unsigned major, unsigned* links) {
    while (at != 0) {
        std::uint32_t item = 0, next = 0, name = 0;
        if (++*links > max_links || !d.u32(at + 4, &item) || !d.u32(at + 8, &next) || item == 0 || !d.u32(item, &name) ||
            (name != 0 && !d.name(name)))
            return false;
        if (components) {
            const std::uint64_t count_at = std::uint64_t{item} + 4 + (major == 0 || major == 5 ? 0x6C : 0x6B);
            std::uint32_t table = 0;
            if (!d.has(count_at, 2) || !d.u32(count_at + 2, &table)) return false;
            const unsigned groups = le16(d.p + count_at);
            if (groups > list_heads || (groups > 0 && (table == 0 || !d.has(table, 4u * groups)))) return false;
            for (unsigned g = 0; g < groups; ++g) {
                const std::uint32_t group_name = le32(d.p + table + 4 * g);
                if (group_name != 0 && !d.name(group_name)) return false;
            }
        } else if (!d.has(std::uint64_t{item} + 4 + (major == 5 ? 0x48 : 0x12), 8)) {
            return false;
        }
        at = next;
    }
    return true;
}

}  // namespace

bool is_cabinet_sound(const unsigned char* file, std::size_t n, const is_cabinet& c) {
    // What follows the descriptor belongs to it too: its file table lies after its counts.
    if (c.descriptor_size < descriptor_fixed || c.descriptor_at > n || n - c.descriptor_at < descriptor_fixed ||
        n - c.descriptor_at > UINT32_MAX)
        return false;
    const unsigned major = is_cabinet_major(c.version);
    const descriptor d{file + c.descriptor_at, static_cast<std::uint32_t>(n - c.descriptor_at), major >= 17};
    const std::uint32_t table = le32(d.p + 0x0C), dirs = le32(d.p + 0x1C), files = le32(d.p + 0x28), table2 = le32(d.p + 0x2C);
    if (dirs > max_entries || files > max_entries || !d.has(table, 4ull * (dirs + files))) return false;
    const descriptor t{d.p + table, d.size - table, d.wide};
    for (std::uint32_t i = 0; i < dirs; ++i)
        if (!t.name(le32(t.p + 4 * i))) return false;
    for (std::uint32_t i = 0; i < files; ++i) {
        std::uint64_t at = 0;
        std::uint32_t name = 0;
        // Versions 0 and 5 keep each file's descriptor where the table points; the others, after it.
        if (major == 0 || major == 5) {
            at = le32(t.p + 4ull * (dirs + i));
            if (!t.has(at, v5_file)) return false;
            name = le32(t.p + at);
        } else {
            at = std::uint64_t{table2} + std::uint64_t{v6_file} * i;
            if (!t.has(at, v6_file)) return false;
            name = le32(t.p + at + v6_file_name);
            // libunshield follows the link to save a file's data as the earlier one's: only
            // links back end.
            if ((t.p[at + v6_file_links] & link_previous) && le32(t.p + at + v6_file_previous) >= i) return false;
        }
        if (!t.name(name)) return false;
    }
    unsigned links = 0;
    for (std::uint32_t h = 0; h < list_heads; ++h)
        if (!list_sound(d, le32(d.p + group_lists + 4 * h), false, major, &links) ||
            !list_sound(d, le32(d.p + component_lists + 4 * h), true, major, &links))
            return false;
    return true;
}
