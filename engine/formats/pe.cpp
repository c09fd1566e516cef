// The PE headers as far as the overlay needs them: the DOS stub's pointer, the file header,
// the optional header's magic and file alignment, and the section table.
#include "pe.h"

#include <cstddef>

namespace {

unsigned le16(const unsigned char* p) { return p[0] | p[1] << 8; }
std::uint32_t le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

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
