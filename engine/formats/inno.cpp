// Inno Setup's loader table and setup ID, the records of its setup header and file entries as
// each data version writes them, its CALL and JMP transform, and innoextract's file names.
#include "inno.h"

#include <algorithm>
#include <array>

#include "engine/analyzers/magic.h"

namespace {

using sigdb::sig;

// ---- The loader table and the ID ----------------------------------------------------------------

// Loader table magics: rows 0 and 1 from 5.1.5 on (a revision field first), row 2 from 4.1.6.
constexpr sig_entry loader_magics[] = {
    magic::row(sig<"rDlPtS\xCD\xE6\xD7\x7B\x0B\x2A">),
    magic::row(sig<"nS5W7dT\x83\xAA\x1B\x0F\x6A">),
    magic::row(sig<"rDlPtS07\x87" "eVx">),
};
constexpr sig_entry setup_id = magic::row(sig<"Inno Setup Setup Data (">);
constexpr sig_entry old_pointer = magic::row(sig<"Inno">);   // at 0x30 of the DOS header, before 5.1.5
constexpr std::uint32_t rcdata = 10, table_id = 11111;
constexpr std::size_t table_size = 44;

bool table_at(format_reader& r, const pe_image& pe, std::uint64_t* at) {
    pe_resource res;
    if (pe_find_resource(r, pe, {rcdata, nullptr}, {table_id, nullptr}, &res) && res.size >= table_size) {
        *at = res.offset;
        return true;
    }
    unsigned char dos[12];
    if (!r.read(0x30, dos, sizeof dos) || !magic::at(dos, old_pointer) || le32(dos + 4) != ~le32(dos + 8)) return false;
    *at = le32(dos + 4);
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---- Reading the blocks' records ------------------------------------------------------------------

// The bytes of a Delphi set of `count` elements: one for each 8, but 4 for 17 to 24.
std::size_t set_size(unsigned count) {
    const std::size_t n = (count + 7) / 8;
    return n == 3 ? 4 : n;
}

// The fields of a block, read in order; the first read that fails fails every later one.
class fields {
public:
    explicit fields(const inno_input& in) : in_(in) {}
    bool ok() const { return ok_; }

    void skip(std::size_t n) { take(nullptr, n); }
    std::uint8_t u8() {
        unsigned char b[1] = {};
        take(b, 1);
        return b[0];
    }
    std::uint32_t u32() {
        unsigned char b[4] = {};
        take(b, 4);
        return le32(b);
    }
    std::uint64_t u64() {
        unsigned char b[8] = {};
        take(b, 8);
        return le64(b);
    }
    void bytes(unsigned char* out, std::size_t n) { take(out, n); }
    // Strings are a 32-bit byte count, then the bytes.
    void skip_strings(unsigned n) {
        while (n-- > 0 && ok_) skip(u32());
    }
    // A string of the setup's own kind (UTF-16 where the ID says so, else Windows-1252), as UTF-8.
    std::string text(bool unicode);
    // A set of `count` flags (at most 64), its bits into out.
    void flags(unsigned count, std::uint64_t* out) {
        const std::size_t n = set_size(std::min(count, 64u));
        unsigned char b[8] = {};
        take(b, n);
        *out = le64(b);
    }

private:
    void take(unsigned char* out, std::size_t n) {
        if (ok_ && n > 0 && !in_.read(in_.ctx, out, n)) ok_ = false;
    }

    const inno_input& in_;
    bool ok_ = true;
};

// Longer than any path Windows takes: a longer name is damage.
constexpr std::uint32_t max_text = 65536;

void put_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Windows-1252's characters for 0x80 to 0x9F (0: none there); the rest are Latin-1's.
constexpr std::array<std::uint16_t, 32> cp1252_high = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

std::string fields::text(bool unicode) {
    const std::uint32_t n = u32();
    std::string out;
    if (!ok_ || n > max_text) {
        ok_ = false;
        return out;
    }
    std::vector<unsigned char> raw(n);
    take(raw.data(), n);
    if (!ok_) return out;
    if (!unicode) {
        for (const unsigned char c : raw) {
            const std::uint32_t u = c >= 0x80 && c < 0xA0 ? cp1252_high[c - 0x80] : c;
            put_utf8(out, u ? u : 0xFFFD);
        }
        return out;
    }
    // UTF-16LE: a pair of surrogates is one character, a lone one stands for none.
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
        std::uint32_t c = le16(raw.data() + i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < raw.size()) {
            const std::uint32_t low = le16(raw.data() + i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        put_utf8(out, c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
    }
    return out;
}

constexpr std::size_t version_data = 10;        // Windows' version, NT's version and service pack
constexpr std::size_t version_range = 2 * version_data;   // the least version, and the first refused

// The flags of the setup header the data version v has.
unsigned header_flags(std::uint32_t v, bool unicode) {
    // Those of every version read, from disabling the startup prompt to allowing network drives.
    unsigned n = 5 + 4 + 1 + 17 + 5 + 7;
    if (v < inno_version(6, 4, 0, 1)) n += 4 + 1;   // the main window's, and its background's direction
    if (v < inno_version(5, 6, 1)) n += 2;          // changes associations and environment: strings since
    if (!unicode) n += 1;                           // shows languages it cannot display
    if (v >= inno_version(5, 5, 7)) n += 1;         // forces applications closed
    if (v >= inno_version(6, 0, 0)) n += 3;         // the name's constants, previous privileges, resizing
    if (v >= inno_version(6, 3, 0)) n += 1;         // uninstall logging
    return n;
}

// The entry counts of the setup header, in order.
enum count : unsigned { languages, messages, permissions, types, components, tasks, dirs, files, locations, counts = 16 };

bool read_header(fields& f, std::uint32_t v, bool unicode, std::uint32_t* n, inno_method* method) {
    // From the application's name to the applications to close (5.5.0's last); the later ones by version.
    unsigned strings = 27;
    if (v >= inno_version(5, 5, 6)) ++strings;          // SetupMutex
    if (v >= inno_version(5, 6, 1)) strings += 2;       // ChangesEnvironment, ChangesAssociations
    if (v >= inno_version(6, 3, 0)) strings += 2;       // the architectures, as expressions
    if (v >= inno_version(6, 4, 2)) ++strings;          // CloseApplicationsFilterExcludes
    f.skip_strings(strings);
    f.skip_strings(4);                                  // license, information before and after, the compiled code
    if (!unicode) f.skip(32);                           // the lead bytes of the code page
    for (unsigned i = 0; i < counts; ++i) n[i] = f.u32();
    f.skip(version_range);
    if (v < inno_version(6, 4, 0, 1)) f.skip(8);        // the background's two colours
    if (v < inno_version(5, 5, 7)) f.skip(4);           // the wizard image's background
    if (v >= inno_version(6, 0, 0)) f.skip(1 + 4 + 4);  // the wizard's style and size
    if (v >= inno_version(5, 5, 7)) f.skip(1);          // the wizard image's alpha format
    // The password's test: a salted SHA-1, or from 6.4 the XChaCha20 key's derivation.
    f.skip(v >= inno_version(6, 4, 0) ? 4 + 16 + 4 + 24 : 20 + 8);
    f.skip(8 + 4);                                      // extra disk space, slices per disk
    f.skip(3);                                          // uninstall log mode, existing folder warning, privileges
    if (v >= inno_version(5, 7, 0)) f.skip(1);          // the privileges that may be overridden
    f.skip(2);                                          // the language dialog, how the language is found
    const std::uint8_t m = f.u8();
    if (v < inno_version(6, 3, 0)) f.skip(2);           // the architectures, as sets
    f.skip(2 + 8);                                      // the pages disabled, the uninstaller's size
    f.skip(set_size(header_flags(v, unicode)));
    if (!f.ok() || m > static_cast<std::uint8_t>(inno_method::lzma2)) return false;
    *method = static_cast<inno_method>(m);
    return true;
}

// Skips `count` entries of one kind: `strings` strings, then `fixed` bytes.
void skip_entries(fields& f, std::uint32_t count, unsigned strings, std::size_t fixed) {
    for (std::uint32_t i = 0; i < count && f.ok(); ++i) {
        f.skip_strings(strings);
        f.skip(fixed);
    }
}

}  // namespace

bool inno_find_offsets(format_reader& r, const pe_image& pe, inno_offsets* out) {
    std::uint64_t at = 0;
    unsigned char t[table_size];
    if (!table_at(r, pe, &at) || !r.read(at, t, sizeof t)) return false;
    const int kind = match_fixed(t, loader_magics);
    if (kind < 0) return false;
    // From 5.1.5 a revision field (1) comes first; then total size, the setup program's offset,
    // size and CRC, the offsets of the setup header and of the files' data; the table's CRC.
    const unsigned char* f = kind == 2 ? t + 12 : t + 16;
    if (kind != 2 && le32(t + 12) != 1) return false;
    const std::size_t covered = static_cast<std::size_t>(f - t) + 24;
    if (crc32(t, covered) != le32(t + covered)) return false;
    *out = {le32(f), le32(f + 16), le32(f + 20)};
    return true;
}

bool inno_read_id(format_reader& r, std::uint64_t at, inno_id* out) {
    *out = {};
    if (!r.read(at, out->text, inno_id_size) || !magic::at(reinterpret_cast<const unsigned char*>(out->text), setup_id))
        return false;
    const char* t = out->text;
    std::size_t end = setup_id.length;
    while (end < inno_id_size && (is_digit(t[end]) || t[end] == '.')) ++end;
    if (end == setup_id.length || end == inno_id_size || t[end] != ')') return false;
    out->version_at = setup_id.length;
    out->version_length = end - setup_id.length;
    unsigned part[4] = {};
    for (std::size_t i = setup_id.length, k = 0; i < end && k < 4; ++i) {
        if (t[i] == '.') ++k;
        else part[k] = std::min(part[k] * 10 + static_cast<unsigned>(t[i] - '0'), 255u);
    }
    out->version = inno_version(part[0], part[1], part[2], part[3]);
    const std::string_view rest(t + end);
    out->unicode = rest.find("(u)") != rest.npos || rest.find("(U)") != rest.npos || out->version >= inno_version(6, 3, 0);
    return true;
}

bool inno_read_setup(const inno_input& in, const inno_id& id, inno_setup* out) {
    const std::uint32_t v = id.version;
    const bool unicode = id.unicode;
    fields f(in);
    std::uint32_t n[counts] = {};
    if (v < inno_first_read || v >= inno_past_read || !read_header(f, v, unicode, n, &out->method)) return false;
    if (n[files] > inno_max_entries || n[locations] > inno_max_entries) return false;
    out->locations = n[locations];
    // Languages: names, fonts, its messages and texts; its identifier (and code page where the
    // strings are not UTF-16), four font sizes, right to left.
    skip_entries(f, n[languages], 10, 4 + (unicode ? 0 : 4) + 16 + 1);
    skip_entries(f, n[messages], 2, 4);                                       // name, value, language
    skip_entries(f, n[permissions], 1, 0);
    skip_entries(f, n[types], 4, version_range + 1 + 1 + 8);                  // options, kind, size
    skip_entries(f, n[components], 5, 8 + 4 + 1 + version_range + 1 + 8);    // space, level, used, options, size
    skip_entries(f, n[tasks], 6, 4 + 1 + version_range + 1);                  // level, used, options
    skip_entries(f, n[dirs], 7, 4 + version_range + 2 + 1);                   // attributes, permissions, options
    // Files: the source (for files copied from outside the installer), where it goes, a font's
    // name, an assembly's, its conditions; its location, attributes, size from outside,
    // permissions, 32 flags and its kind (a file, or the uninstaller).
    out->files.clear();
    for (std::uint32_t i = 0; i < n[files] && f.ok(); ++i) {
        f.skip_strings(1);
        std::string destination = f.text(unicode);
        f.skip_strings(8);
        f.skip(version_range);
        const std::uint32_t location = f.u32();
        f.skip(4 + 8 + 2 + 4);
        const std::uint8_t kind = f.u8();
        if (f.ok() && kind == 0 && location < n[locations]) out->files.push_back({std::move(destination), location});
    }
    return f.ok();
}

bool inno_read_location(const inno_input& in, const inno_id& id, inno_location* out) {
    const std::uint32_t v = id.version;
    fields f(in);
    *out = {};
    out->first_slice = f.u32();
    out->last_slice = f.u32();
    out->chunk = f.u32();
    out->offset = f.u64();
    out->size = f.u64();
    out->chunk_size = f.u64();
    out->digest = v >= inno_version(6, 4, 0) ? inno_digest::sha256 : inno_digest::sha1;
    f.bytes(out->sum, out->digest == inno_digest::sha256 ? 32 : 20);
    f.skip(8 + 4 + 4);   // the source's time stamp, the file's version
    // The flags' positions moved when 6.4.3 dropped five of them; 6.3 to 6.4.2 add how it is signed.
    std::uint64_t flags = 0;
    unsigned call = 4, encrypted = 6, compressed = 7;
    if (v >= inno_version(6, 4, 3)) {
        f.flags(5, &flags);
        call = 2, encrypted = 3, compressed = 4;
    } else if (v >= inno_version(6, 3, 0)) {
        f.flags(9, &flags);
        f.skip(1);
    } else {
        f.flags(v >= inno_version(5, 5, 7) ? 11 : 9, &flags);
    }
    out->calls_transformed = flags >> call & 1;
    out->encrypted = flags >> encrypted & 1;
    out->compressed = flags >> compressed & 1;
    return f.ok();
}

void inno_restore_calls(unsigned char* p, std::size_t n, std::uint64_t at) {
    if (n < 5) return;
    // An instruction's opcode, then its address, whose high byte a relative address to code
    // near by has all clear or all set (anything else is no instruction); the compiler made the
    // low three bytes absolute from the buffer's start and, where bit 23 was set, turned the high
    // byte over.
    for (std::size_t i = 0; i < n - 4;) {
        if (p[i] != 0xE8 && p[i] != 0xE9) {
            ++i;
            continue;
        }
        unsigned char* a = p + i + 1;
        if (a[3] == 0x00 || a[3] == 0xFF) {
            const std::uint32_t next = static_cast<std::uint32_t>(at + i + 5) & 0xFFFFFF;
            const std::uint32_t rel = (a[0] | a[1] << 8 | a[2] << 16) - next;
            if (rel & 0x800000) a[3] = static_cast<unsigned char>(~a[3]);
            a[0] = static_cast<unsigned char>(rel);
            a[1] = static_cast<unsigned char>(rel >> 8);
            a[2] = static_cast<unsigned char>(rel >> 16);
        }
        i += 5;
    }
}

namespace {

// What no file name holds (innoextract writes '$' for each).
bool unsafe(char c) {
    return static_cast<unsigned char>(c) < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' ||
           c == '*';
}

// The text from `at` up to the '}' closing the constant it stands in (or its end, when `inner`
// is false), its constants expanded: each is its own name. "{{" is a '{'.
std::string expand(std::string_view s, std::size_t& at, bool inner) {
    std::string out;
    while (at < s.size()) {
        const char c = s[at++];
        if (c == '}') {
            if (inner) return out;
            out += '}';
        } else if (c == '{') {
            if (at < s.size() && s[at] == '{') {
                out += '{';
                ++at;
                continue;
            }
            for (char k : expand(s, at, true)) out += unsafe(k) ? '$' : k;
        } else {
            out += unsafe(c) ? '$' : c;
        }
    }
    return out;
}

}  // namespace

std::string inno_member_name(std::string_view destination) {
    std::size_t at = 0;
    const std::string expanded = expand(destination, at, false);
    std::string out;
    std::size_t start = 0;
    while (start <= expanded.size()) {
        std::size_t end = expanded.find_first_of("\\/", start);
        if (end == std::string::npos) end = expanded.size();
        const std::string_view part(expanded.data() + start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            const std::size_t slash = out.rfind('/');
            out.resize(slash == std::string::npos ? 0 : slash);
            continue;
        }
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}
