// Inno Setup: the loader's offset table (resource RCDATA 11111 since 5.1.5, before that found
// through the DOS header), checked by its CRC; the setup header's ID at the offset the table
// gives, "Inno Setup Setup Data (6.3.0)", holds the version of the data's format.
#include <algorithm>
#include <cstring>

#include "analyzer.h"
#include "magic.h"

namespace {

using sigdb::sig;

// Loader table magics: row 0 and 1 from 5.1.5 on (a revision field first), row 2 from 4.1.6.
constexpr sig_entry loader_magics[] = {
    magic::row(sig<"rDlPtS\xCD\xE6\xD7\x7B\x0B\x2A">),
    magic::row(sig<"nS5W7dT\x83\xAA\x1B\x0F\x6A">),
    magic::row(sig<"rDlPtS07\x87" "eVx">),
};
constexpr sig_entry setup_id = magic::row(sig<"Inno Setup Setup Data (">);
constexpr sig_entry old_pointer = magic::row(sig<"Inno">);   // at 0x30 of the DOS header, before 5.1.5
constexpr std::uint32_t rcdata = 10, table_id = 11111;
constexpr std::size_t table_size = 44, id_size = 64;

// The newest format innoextract 1.9 (Debian 12) reads; it refuses anything newer.
constexpr unsigned debian_newest[3] = {6, 1, 0};

bool table_at(const subject& s, std::uint64_t* at) {
    pe_resource r;
    if (pe_find_resource(s.r, *s.pe, {rcdata, nullptr}, {table_id, nullptr}, &r) && r.size >= table_size) {
        *at = r.offset;
        return true;
    }
    unsigned char dos[12];
    if (!s.r.read(0x30, dos, sizeof dos) || !magic::at(dos, old_pointer) || le32(dos + 4) != ~le32(dos + 8))
        return false;
    *at = le32(dos + 4);
    return true;
}

// "6.3.0" as numbers, for comparing.
void parse_version(const char* v, std::size_t n, unsigned out[3]) {
    out[0] = out[1] = out[2] = 0;
    for (std::size_t i = 0, k = 0; i < n && k < 3; ++i) {
        if (v[i] == '.') ++k;
        else out[k] = out[k] * 10 + static_cast<unsigned>(v[i] - '0');
    }
}

}  // namespace

bool analyze_inno(const subject& s, detail_result* out) {
    if (!s.pe) return false;
    std::uint64_t at = 0;
    unsigned char t[table_size];
    if (!table_at(s, &at) || !s.r.read(at, t, sizeof t)) return false;
    const int kind = match_fixed(t, loader_magics);
    if (kind < 0) return false;
    // From 5.1.5 a revision field (1) comes first; then total size, the setup program's offset,
    // size and CRC, the offsets of the setup header and of the files' data; the table's CRC.
    const unsigned char* f = kind == 2 ? t + 12 : t + 16;
    if (kind != 2 && le32(t + 12) != 1) return false;
    const std::size_t covered = static_cast<std::size_t>(f - t) + 24;
    if (crc32(t, covered) != le32(t + covered)) return false;
    const std::uint64_t total = le32(f), header = le32(f + 16), data = le32(f + 20);

    unsigned char id[id_size + 1] = {};
    if (!s.r.read(header, id, id_size) || !magic::at(id, setup_id)) return false;
    const char* v = reinterpret_cast<const char*>(id) + setup_id.length;
    const std::size_t room = id_size - setup_id.length;
    const std::size_t n = version_length(v, room);
    if (n == 0 || v[n] != ')') return false;

    name_family(out, family_id::inno);
    set_version(out, v, n);
    unsigned version[3];
    parse_version(v, n, version);
    // Unicode builds mark the ID "(u)"; from 6.3 there are no others and the mark is gone.
    const bool unicode = std::strstr(v + n, "(u)") || std::strstr(v + n, "(U)") ||
                         version[0] > 6 || (version[0] == 6 && version[1] >= 3);
    add_fact(out, "charset", unicode ? "unicode" : "ansi");
    if (std::lexicographical_compare(debian_newest, debian_newest + 3, version, version + 3))
        add_fact(out, "too-new-for", "innoextract 1.9");
    const std::uint64_t start = data != 0 && data < header ? data : header;
    set_payload(out, start, total > start && total <= s.size ? static_cast<std::int64_t>(total - start) : -1);
    return true;
}
