// The PE headers as far as the overlay needs them: the DOS stub's pointer, the file header,
// the optional header's magic and file alignment, and the section table; the optional
// header's data directories for the certificate table; and for the installer analyzers the
// section table kept, resources, imports and the version resource. Every offset and count read
// from the file is checked against the file's size, and every walk has a bound of its own.
#include "pe.h"

#include <cstddef>
#include <cstring>

#include "reader.h"

namespace {

// All n bytes at `at`, or not_pe when the file ends first, or read_error.
pe_result read_exact(const byte_source& r, std::uint64_t at, unsigned char* buf, std::size_t n) {
    const long long got = r.read_at(r.ctx, at, buf, n);
    if (got < 0) return pe_result::read_error;
    return static_cast<std::size_t>(got) == n ? pe_result::ok : pe_result::not_pe;
}

}  // namespace

pe_result pe_overlay_start(const byte_source& r, std::uint64_t* start) {
    unsigned char dos[64], nt[24], opt[40];
    if (r.size < 0) return pe_result::not_pe;
    const std::uint64_t size = static_cast<std::uint64_t>(r.size);
    if (size < sizeof dos) return pe_result::not_pe;
    if (pe_result e = read_exact(r, 0, dos, sizeof dos); e != pe_result::ok) return e;
    if (dos[0] != 'M' || dos[1] != 'Z') return pe_result::not_pe;
    const std::uint64_t nt_at = le32(dos + 60);
    if (nt_at + sizeof nt > size) return pe_result::not_pe;
    if (pe_result e = read_exact(r, nt_at, nt, sizeof nt); e != pe_result::ok) return e;
    if (nt[0] != 'P' || nt[1] != 'E' || nt[2] != 0 || nt[3] != 0) return pe_result::not_pe;
    const unsigned sections = le16(nt + 6);
    const unsigned opt_size = le16(nt + 20);
    if (sections == 0 || opt_size < sizeof opt) return pe_result::not_pe;
    constexpr std::size_t section_size = 40;
    const std::uint64_t table_at = nt_at + sizeof nt + opt_size;
    if (table_at + std::uint64_t{sections} * section_size > size) return pe_result::not_pe;
    if (pe_result e = read_exact(r, nt_at + sizeof nt, opt, sizeof opt); e != pe_result::ok) return e;
    const unsigned magic = le16(opt);
    if (magic != 0x10B && magic != 0x20B) return pe_result::not_pe;   // PE32, PE32+: FileAlignment is at 36 in both
    const std::uint64_t alignment = le32(opt + 36);

    // Sections need not stand in file order: the data ends where the furthest one ends.
    unsigned char batch[64 * section_size];
    std::uint64_t end = 0;
    for (unsigned done = 0; done < sections;) {
        const unsigned n = sections - done < 64 ? sections - done : 64;
        if (pe_result e = read_exact(r, table_at + std::uint64_t{done} * section_size, batch, n * section_size);
            e != pe_result::ok)
            return e;
        for (unsigned i = 0; i < n; ++i) {
            const unsigned char* s = batch + i * section_size;
            const std::uint64_t raw_size = le32(s + 16), raw_at = le32(s + 20);
            if (raw_size != 0 && raw_at + raw_size > end) end = raw_at + raw_size;
        }
        done += n;
    }
    if (alignment != 0 && (alignment & (alignment - 1)) == 0) end = (end + alignment - 1) & ~(alignment - 1);
    *start = end;
    return pe_result::ok;
}

bool pe_certificates(format_reader& r, std::uint64_t* at, std::uint64_t* size) {
    unsigned char dos[64], nt[24], opt[152];
    if (!r.read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const std::uint64_t nt_at = le32(dos + 60);
    if (!r.read(nt_at, nt, sizeof nt) || nt[0] != 'P' || nt[1] != 'E' || nt[2] != 0 || nt[3] != 0) return false;
    // The data directories start at 96 in PE32 and 112 in PE32+, after their count; the
    // certificate table is the fifth, 8 bytes each.
    const unsigned opt_size = le16(nt + 20);
    if (opt_size < 96 || !r.read(nt_at + sizeof nt, opt, opt_size < sizeof opt ? opt_size : sizeof opt)) return false;
    const unsigned magic = le16(opt);
    const std::size_t directories = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
    if (directories == 0 || opt_size < directories + 5 * 8 || le32(opt + directories - 4) < 5) return false;
    *at = le32(opt + directories + 4 * 8);
    *size = le32(opt + directories + 4 * 8 + 4);
    return *size != 0 && r.holds(*at, *size);
}

namespace {

constexpr std::size_t section_size = 40;
constexpr std::uint32_t max_resource_entries = 512;   // entries looked at in one resource directory
constexpr std::uint32_t max_import_dlls = 128;
constexpr std::uint32_t max_imports_per_dll = 2048;
constexpr std::size_t max_name = 64;                   // longest function name compared

// The file offset of rva when a section holds the byte there (a name's first byte, ...).
bool offset_of(const pe_image& pe, std::uint32_t rva, std::uint64_t* off) { return pe_offset(pe, rva, 1, off); }

}  // namespace

bool read_pe(format_reader& r, pe_image* out) {
    unsigned char dos[64], nt[24], opt[240];
    if (!r.read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const std::uint64_t nt_at = le32(dos + 60);
    if (!r.read(nt_at, nt, sizeof nt) || std::memcmp(nt, "PE\0\0", 4) != 0) return false;
    const unsigned sections = le16(nt + 6);
    const unsigned opt_size = le16(nt + 20);
    if (sections == 0 || opt_size < 96) return false;
    const std::size_t opt_read = opt_size < sizeof opt ? opt_size : sizeof opt;
    if (!r.read(nt_at + sizeof nt, opt, opt_read)) return false;
    const unsigned magic = le16(opt);
    if (magic != 0x10B && magic != 0x20B) return false;
    *out = {};
    out->machine = le16(nt + 4);
    out->pe32plus = magic == 0x20B;
    out->entry = le32(opt + 16);
    // The directories follow the fields that differ in size between PE32 and PE32+.
    const std::size_t dirs_at = out->pe32plus ? 112 : 96;
    const std::uint32_t dir_count = le32(opt + dirs_at - 4);
    for (std::uint32_t i = 0; i < pe_directories && i < dir_count && dirs_at + 8 * i + 8 <= opt_read; ++i) {
        out->dir_rva[i] = le32(opt + dirs_at + 8 * i);
        out->dir_size[i] = le32(opt + dirs_at + 8 * i + 4);
    }

    const std::uint64_t table_at = nt_at + sizeof nt + opt_size;
    unsigned char batch[16 * section_size];
    for (unsigned done = 0; done < sections && out->section_count < pe_max_sections;) {
        const unsigned n = sections - done < 16 ? sections - done : 16;
        if (!r.read(table_at + std::uint64_t{done} * section_size, batch, n * section_size)) return false;
        for (unsigned i = 0; i < n && out->section_count < pe_max_sections; ++i) {
            const unsigned char* p = batch + i * section_size;
            pe_section& sec = out->sections[out->section_count++];
            std::memcpy(sec.name, p, 8);
            sec.name[8] = 0;
            sec.vsize = le32(p + 8);
            sec.vaddr = le32(p + 12);
            sec.raw_size = le32(p + 16);
            sec.raw_offset = le32(p + 20);
        }
        done += n;
    }
    return pe_overlay_start(r.source(), &out->overlay) == pe_result::ok;
}

std::uint64_t pe_data_end(const pe_image& pe, std::uint64_t size) {
    if (!pe.dir_size[pe_dir_security]) return size;
    // Its entry holds a file offset, unlike every other directory's.
    const std::uint64_t at = pe.dir_rva[pe_dir_security], length = pe.dir_size[pe_dir_security];
    return at < size && length <= size - at && size - (at + length) < 8 ? at : size;
}

bool pe_stub_data(const pe_image& pe, std::uint64_t size, std::uint64_t* start, std::uint64_t* end) {
    *start = pe.overlay;
    *end = pe_data_end(pe, size);
    if (*start < *end) return *start > 0;
    const pe_section* last = nullptr;
    for (std::uint32_t i = 0; i < pe.section_count; ++i)
        if (pe.sections[i].raw_size && (!last || pe.sections[i].raw_offset > last->raw_offset)) last = &pe.sections[i];
    if (!last) return false;
    std::uint64_t before = 0;   // where the other sections end
    for (std::uint32_t i = 0; i < pe.section_count; ++i) {
        const pe_section& sec = pe.sections[i];
        if (&sec != last && sec.raw_size && sec.raw_offset + std::uint64_t{sec.raw_size} > before)
            before = sec.raw_offset + std::uint64_t{sec.raw_size};
    }
    if (before == 0 || last->raw_offset <= before) return false;
    *start = before;
    *end = last->raw_offset;
    return true;
}

bool pe_offset(const pe_image& pe, std::uint32_t rva, std::uint32_t len, std::uint64_t* off) {
    for (std::uint32_t i = 0; i < pe.section_count; ++i) {
        const pe_section& sec = pe.sections[i];
        if (rva < sec.vaddr) continue;
        const std::uint64_t into = rva - sec.vaddr;
        if (into + len > sec.raw_size) continue;
        *off = sec.raw_offset + into;
        return true;
    }
    return false;
}

const pe_section* pe_find_section(const pe_image& pe, const char* name) {
    for (std::uint32_t i = 0; i < pe.section_count; ++i)
        if (std::strcmp(pe.sections[i].name, name) == 0) return &pe.sections[i];
    return nullptr;
}

namespace {

// Whether a resource directory entry's name field stands for key: names are counted UTF-16
// strings at an offset into the resource section, numbers are the field itself.
bool key_matches(format_reader& r, std::uint64_t root, std::uint32_t field, pe_res_key key) {
    if (!key.name) return !(field & 0x80000000u) && field == key.id;
    if (!(field & 0x80000000u)) return false;
    unsigned char head[2];
    const std::uint64_t at = root + (field & 0x7FFFFFFFu);
    const std::size_t want = std::strlen(key.name);
    if (want > max_name || !r.read(at, head, 2) || le16(head) != want) return false;
    unsigned char text[2 * max_name];
    if (!r.read(at + 2, text, 2 * want)) return false;
    for (std::size_t i = 0; i < want; ++i)
        if (le16(text + 2 * i) != static_cast<unsigned char>(key.name[i])) return false;
    return true;
}

// The entry of the directory at dir (an offset into the resource section) that matches key, or
// the first entry when key is null: its offset field, or false.
bool find_entry(format_reader& r, std::uint64_t root, std::uint64_t dir, const pe_res_key* key, std::uint32_t* target) {
    unsigned char head[16];
    if (!r.read(root + dir, head, sizeof head)) return false;
    std::uint32_t count = std::uint32_t{le16(head + 12)} + le16(head + 14);
    if (count > max_resource_entries) count = max_resource_entries;
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char e[8];
        if (!r.read(root + dir + 16 + 8 * std::uint64_t{i}, e, sizeof e)) return false;
        if (!key || key_matches(r, root, le32(e), *key)) {
            *target = le32(e + 4);
            return true;
        }
    }
    return false;
}

}  // namespace

bool pe_find_resource(format_reader& r, const pe_image& pe, pe_res_key type, pe_res_key name, pe_resource* out) {
    std::uint64_t root = 0;
    if (pe.dir_size[pe_dir_resource] == 0 || !offset_of(pe, pe.dir_rva[pe_dir_resource], &root)) return false;
    // Three levels: type, name, language; the first two lead to directories, the third to data.
    std::uint32_t t = 0, n = 0, l = 0;
    if (!find_entry(r, root, 0, &type, &t) || !(t & 0x80000000u)) return false;
    if (!find_entry(r, root, t & 0x7FFFFFFFu, &name, &n) || !(n & 0x80000000u)) return false;
    if (!find_entry(r, root, n & 0x7FFFFFFFu, nullptr, &l) || (l & 0x80000000u)) return false;
    unsigned char data[16];
    if (!r.read(root + l, data, sizeof data)) return false;
    const std::uint32_t rva = le32(data), size = le32(data + 4);
    std::uint64_t at = 0;
    if (size == 0 || !pe_offset(pe, rva, size, &at) || !r.holds(at, size))
        return false;
    *out = {at, size};
    return true;
}

bool pe_imports(format_reader& r, const pe_image& pe, const char* name) {
    std::uint64_t table = 0;
    if (pe.dir_size[pe_dir_import] == 0 || !offset_of(pe, pe.dir_rva[pe_dir_import], &table)) return false;
    const std::size_t want = std::strlen(name);
    if (want > max_name) return false;
    const std::size_t thunk = pe.pe32plus ? 8 : 4;
    for (std::uint32_t d = 0; d < max_import_dlls; ++d) {
        unsigned char desc[20];
        if (!r.read(table + 20 * std::uint64_t{d}, desc, sizeof desc)) return false;
        const std::uint32_t names = le32(desc) ? le32(desc) : le32(desc + 16);   // the lookup table, else the address table
        if (names == 0) return false;   // the all-zero descriptor that ends the table
        std::uint64_t at = 0;
        if (!offset_of(pe, names, &at)) continue;
        for (std::uint32_t i = 0; i < max_imports_per_dll; ++i) {
            unsigned char t[8];
            if (!r.read(at + thunk * i, t, thunk)) break;
            const std::uint64_t v = thunk == 8 ? le64(t) : le32(t);
            if (v == 0) break;
            if (v >> (thunk * 8 - 1)) continue;   // imported by number
            std::uint64_t hint = 0;
            unsigned char text[max_name + 1];
            if (!offset_of(pe, static_cast<std::uint32_t>(v), &hint) || !r.read(hint + 2, text, want + 1)) continue;
            if (std::memcmp(text, name, want) == 0 && text[want] == 0) return true;
        }
    }
    return false;
}

namespace {

constexpr std::uint32_t rt_version = 16;
constexpr std::size_t version_read = 4096;   // a version resource takes one or two KiB

// One block of a version resource: wLength, wValueLength, wType, the UTF-16 key, then the value
// and the children, each on a 4-byte boundary. Offsets are into the resource's bytes.
struct version_block {
    std::size_t end, value, value_bytes, children;
    const unsigned char* key;
    std::size_t key_chars;
};

bool read_block(const unsigned char* p, std::size_t at, std::size_t limit, version_block* b) {
    if (at + 6 > limit) return false;
    const std::size_t length = le16(p + at), value_length = le16(p + at + 2), type = le16(p + at + 4);
    if (length < 6 || length > limit - at) return false;
    b->end = at + length;
    b->key = p + at + 6;
    std::size_t k = at + 6;
    while (k + 2 <= b->end && le16(p + k) != 0) k += 2;
    if (k + 2 > b->end) return false;
    b->key_chars = (k - at - 6) / 2;
    b->value = (k + 2 + 3) & ~std::size_t{3};
    b->value_bytes = type == 1 ? 2 * value_length : value_length;   // text values count UTF-16 characters
    if (b->value > b->end || b->value_bytes > b->end - b->value) return false;
    b->children = (b->value + b->value_bytes + 3) & ~std::size_t{3};
    return true;
}

bool key_is(const version_block& b, const char* key) {
    const std::size_t n = std::strlen(key);
    if (b.key_chars != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (le16(b.key + 2 * i) != static_cast<unsigned char>(key[i])) return false;
    return true;
}

}  // namespace

std::size_t pe_version_text(format_reader& r, const pe_image& pe, const char* key, char* out, std::size_t n) {
    if (n == 0) return 0;
    out[0] = 0;
    pe_resource res;
    if (!pe_find_resource(r, pe, {rt_version, nullptr}, {1, nullptr}, &res)) return 0;
    unsigned char p[version_read];
    const std::size_t len = res.size < sizeof p ? res.size : sizeof p;
    if (!r.read(res.offset, p, len)) return 0;
    version_block root, info, table, text;
    if (!read_block(p, 0, len, &root)) return 0;
    // VS_VERSION_INFO's children: StringFileInfo (and VarFileInfo); its first table; its strings.
    for (std::size_t at = root.children; read_block(p, at, root.end, &info); at = (info.end + 3) & ~std::size_t{3}) {
        if (!key_is(info, "StringFileInfo") || !read_block(p, info.children, info.end, &table)) continue;
        for (std::size_t t = table.children; read_block(p, t, table.end, &text); t = (text.end + 3) & ~std::size_t{3}) {
            if (!key_is(text, key)) continue;
            std::size_t k = 0;
            for (std::size_t i = 0; i + 1 < text.value_bytes && k + 1 < n; i += 2) {
                const unsigned c = le16(p + text.value + i);
                if (c == 0) break;
                out[k++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
            }
            out[k] = 0;
            return k;
        }
    }
    return 0;
}

namespace {

constexpr std::uint32_t metadata_signature = 0x424A5342;   // "BSJB"
constexpr std::size_t metadata_read = 512;                 // the root and its five or six stream headers
constexpr unsigned max_streams = 8;

}  // namespace

bool pe_read_clr(format_reader& r, const pe_image& pe, pe_clr* out) {
    std::uint64_t at = 0;
    unsigned char cor[20];
    if (pe.dir_size[pe_dir_clr] < 72 || !pe_offset(pe, pe.dir_rva[pe_dir_clr], sizeof cor, &at) || !r.read(at, cor, sizeof cor))
        return false;
    // cb, the runtime's major and minor version, the metadata's RVA and size, the flags.
    const std::uint32_t md_rva = le32(cor + 8), md_size = le32(cor + 12);
    std::uint64_t md = 0;
    if (le32(cor) < 72 || md_size < 32 || !pe_offset(pe, md_rva, md_size, &md)) return false;
    unsigned char root[metadata_read];
    const std::size_t n = md_size < sizeof root ? md_size : sizeof root;
    if (!r.read(md, root, n) || le32(root) != metadata_signature) return false;
    *out = {};
    out->flags = le32(cor + 16);
    // Signature, major and minor version, reserved, the version text's padded length, the text.
    const std::uint32_t text = le32(root + 12);
    if (text > 255 || 16 + std::size_t{text} + 4 > n) return false;
    std::size_t k = 0;
    for (std::size_t i = 0; i < text && root[16 + i] && k + 1 < sizeof out->runtime; ++i)
        out->runtime[k++] = root[16 + i] >= 0x20 && root[16 + i] < 0x7F ? static_cast<char>(root[16 + i]) : '?';
    out->runtime[k] = 0;
    std::size_t p = 16 + text + 2;   // past the flags
    const unsigned streams = le16(root + p);
    p += 2;
    for (unsigned i = 0; i < streams && i < max_streams; ++i) {
        if (p + 9 > n) return false;
        const std::uint32_t offset = le32(root + p), size = le32(root + p + 4);
        const char* name = reinterpret_cast<const char*>(root + p + 8);
        std::size_t len = 0;
        while (p + 8 + len < n && name[len]) ++len;
        if (p + 8 + len >= n) return false;
        // Streams lie inside the metadata.
        if (offset <= md_size && size <= md_size - offset) {
            const pe_stream s{md + offset, size};
            if (std::strcmp(name, "#Strings") == 0) out->strings = s;
            else if (std::strcmp(name, "#US") == 0) out->user_strings = s;
            else if (std::strcmp(name, "#Blob") == 0) out->blob = s;
        }
        p += 8 + ((len + 1 + 3) & ~std::size_t{3});   // the name, its NUL, padded to 4
    }
    return r.holds(md, md_size);
}
