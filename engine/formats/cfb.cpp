// The compound file ([MS-CFB] 2.2 header, 2.6 directory entries): a 512-byte header, then
// sectors of 512 (version 3) or 4096 bytes (version 4) numbered from 0 after it. The header
// names the directory's first sector, whose first entry is the root storage, "Root Entry", and
// the first 109 sectors of the allocation table; a chain of DIFAT sectors names the rest.
#include "cfb.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "format_check.h"

namespace {

constexpr std::size_t header_size = 512, entry_size = 128, listed_tables = 109;
constexpr std::uint32_t last_regular = 0xFFFFFFF9;   // above: end of chain, free, table sectors

constexpr unsigned mini_shift = 6;               // 64-byte mini sectors

struct layout {
    unsigned shift;                 // log2 of the sector size
    std::uint32_t first_directory;
    std::uint32_t first_mini_table;
    std::uint32_t first_difat;      // the chain naming the allocation table's sectors past 109
    std::uint32_t difat_count;
    unsigned char tables[listed_tables * 4];   // the first 109 allocation-table sectors
};

bool read_header(format_reader& r, std::uint64_t at, layout* out) {
    unsigned char h[header_size];
    if (!r.read(at, h, sizeof h)) return false;
    const unsigned major = le16(h + 26), shift = le16(h + 30);
    static constexpr unsigned char zeros[16] = {};
    // CLSID and reserved bytes zero, byte order FFFE, sector sizes of the version, mini sectors
    // of 64 bytes and the mini stream cutoff of 4096 bytes.
    if (std::memcmp(h + 8, zeros, 16) != 0 || std::memcmp(h + 34, zeros, 6) != 0 || le16(h + 28) != 0xFFFE ||
        !((major == 3 && shift == 9) || (major == 4 && shift == 12)) || le16(h + 32) != 6 || le32(h + 56) != cfb_mini_cutoff)
        return false;
    out->shift = shift;
    out->first_directory = le32(h + 48);
    out->first_mini_table = le32(h + 60);
    out->first_difat = le32(h + 68);
    out->difat_count = le32(h + 72);
    std::memcpy(out->tables, h + 76, sizeof out->tables);
    return true;
}

std::uint64_t sector_at(std::uint64_t at, const layout& l, std::uint32_t sector) {
    return at + ((std::uint64_t{sector} + 1) << l.shift);
}

// The allocation table's sector k: one of the 109 the header lists, or else named by the DIFAT
// chain, whose sectors each name sector_size / 4 - 1 table sectors, then the next DIFAT sector.
bool table_sector(format_reader& r, std::uint64_t at, const layout& l, std::uint32_t k, std::uint32_t* out) {
    if (k < listed_tables) {
        *out = le32(l.tables + 4 * k);
        return *out <= last_regular;
    }
    const std::uint32_t per_difat = static_cast<std::uint32_t>((std::size_t{1} << l.shift) / 4 - 1);
    const std::uint32_t hops = static_cast<std::uint32_t>((k - listed_tables) / per_difat);
    if (hops >= l.difat_count) return false;
    std::uint32_t d = l.first_difat;
    unsigned char link[4];
    for (std::uint32_t i = 0; i < hops; ++i) {
        if (d > last_regular || !r.read(sector_at(at, l, d) + 4 * std::uint64_t{per_difat}, link, 4)) return false;
        d = le32(link);
    }
    const std::uint32_t in = static_cast<std::uint32_t>((k - listed_tables) % per_difat);
    if (d > last_regular || !r.read(sector_at(at, l, d) + 4 * std::uint64_t{in}, link, 4)) return false;
    *out = le32(link);
    return *out <= last_regular;
}

// The allocation table as chains are read along it: the table sector holding the last link
// looked up is kept, as a chain's links mostly follow one another in it.
struct chains {
    format_reader& r;
    std::uint64_t at;
    const layout& l;
    std::uint64_t longest;   // a chain cannot be longer than the file has sectors
    std::uint32_t held = ~std::uint32_t{0};
    unsigned char links[std::size_t{1} << 12];

    chains(format_reader& reader, std::uint64_t base, const layout& lay)
        : r(reader), at(base), l(lay), longest((reader.size() >> lay.shift) + 1) {}

    // The sector after s in its chain; false when the table cannot be read.
    bool next(std::uint32_t s, std::uint32_t* out) {
        const std::size_t sector_size = std::size_t{1} << l.shift;
        const std::uint32_t per_table = static_cast<std::uint32_t>(sector_size / 4);
        if (s / per_table != held) {
            std::uint32_t table = 0;
            if (!table_sector(r, at, l, s / per_table, &table) || !r.read(sector_at(at, l, table), links, sector_size)) return false;
            held = s / per_table;
        }
        *out = le32(links + 4 * (s % per_table));
        return true;
    }
};

// A chain whose sectors are looked up by their place in it, in any order (the mini stream's,
// which mini sectors point into): its sectors are listed as far as they were asked for.
struct listed_chain {
    std::vector<std::uint32_t> sectors;

    explicit listed_chain(std::uint32_t first) { sectors.push_back(first); }

    // The chain's k-th sector; false when the chain ends or breaks before it.
    bool sector(chains& c, std::uint64_t k, std::uint32_t* out) {
        if (k >= c.longest) return false;
        while (sectors.size() <= k) {
            std::uint32_t s = sectors.back();
            if (s > last_regular || !c.next(s, &s)) return false;
            sectors.push_back(s);
        }
        *out = sectors[static_cast<std::size_t>(k)];
        return *out <= last_regular;
    }
};

cfb_entry read_entry(const unsigned char* p, std::uint32_t index, const layout& l) {
    cfb_entry e{};
    for (std::size_t i = 0; i + 1 < std::size(e.name); ++i) e.name[i] = static_cast<char16_t>(le16(p + 2 * i));
    e.type = p[66];
    e.start_sector = le32(p + 116);
    // A stream of a version 3 file is at most 2 GiB: older writers left garbage in the high half.
    e.size = l.shift == 9 ? le32(p + 120) : le64(p + 120);
    e.index = index;
    return e;
}

// The header, then the first directory entry.
constexpr read_budget budget{2, 512 + 128};

// at: where D0 CF 11 E0 A1 B1 1A E1 starts.
confidence cfb_confidence(format_reader& r, std::uint64_t at) {
    layout l{};
    if (!read_header(r, at, &l)) return confidence::low;
    unsigned char e[entry_size];
    if (l.first_directory > last_regular || !r.read(sector_at(at, l, l.first_directory), e, sizeof e))
        return confidence::medium;
    static constexpr char root[] = "Root Entry";
    bool named = le16(e + 64) == 2 * sizeof root;
    for (std::size_t i = 0; i < sizeof root && named; ++i) named = le16(e + 2 * i) == static_cast<unsigned char>(root[i]);
    return named && e[66] == 5 ? confidence::high : confidence::medium;
}

}  // namespace

std::size_t cfb_for_each_entry(format_reader& r, std::uint64_t at, std::size_t max,
                               bool (*fn)(void* ctx, const cfb_entry& e), void* ctx) {
    layout l{};
    if (!read_header(r, at, &l)) return 0;
    const std::size_t sector_size = std::size_t{1} << l.shift;
    std::size_t seen = 0;
    std::uint32_t index = 0;
    chains c(r, at, l);
    std::uint32_t s = l.first_directory;
    for (std::uint64_t hops = 0; s <= last_regular && seen < max && hops < c.longest; ++hops) {
        const unsigned char* sector = r.view(sector_at(at, l, s), sector_size);
        if (!sector) break;
        for (std::size_t off = 0; off < sector_size && seen < max; off += entry_size, ++index) {
            if (sector[off + 66] == 0) continue;
            ++seen;
            if (!fn(ctx, read_entry(sector + off, index, l))) return seen;
        }
        if (!c.next(s, &s)) break;
    }
    return seen;
}

std::size_t cfb_read_stream(format_reader& r, std::uint64_t at, const cfb_entry& e, unsigned char* buf, std::size_t n) {
    layout l{};
    if (!read_header(r, at, &l)) return 0;
    if (e.size < n) n = static_cast<std::size_t>(e.size);
    if (n == 0) return 0;
    chains c(r, at, l);
    const bool mini = e.type != 5 && e.size < cfb_mini_cutoff;
    if (!mini) {
        const std::size_t unit = std::size_t{1} << l.shift;
        std::uint32_t s = e.start_sector;
        for (std::size_t done = 0, hops = 0;; ++hops) {
            const std::size_t take = n - done < unit ? n - done : unit;
            if (s > last_regular || hops >= c.longest || !r.read(sector_at(at, l, s), buf + done, take)) return 0;
            done += take;
            if (done == n) return n;
            if (!c.next(s, &s)) return 0;
        }
    }
    unsigned char p[entry_size];
    if (l.first_directory > last_regular || !r.read(sector_at(at, l, l.first_directory), p, sizeof p)) return 0;
    const cfb_entry root = read_entry(p, 0, l);
    // Mini sector m is at m * 64 in the mini stream, the root entry's regular chain; its link is
    // in the mini allocation table, itself a regular chain.
    listed_chain mini_stream(root.start_sector), mini_table(l.first_mini_table);
    const std::uint32_t per_table = static_cast<std::uint32_t>((std::size_t{1} << l.shift) / 4);
    const std::uint64_t in_sector = (std::uint64_t{1} << l.shift) - 1;
    std::uint32_t m = e.start_sector;
    for (std::size_t done = 0;;) {
        const std::uint64_t in = std::uint64_t{m} << mini_shift;
        std::uint32_t holder = 0, link_sector = 0;
        if (m > last_regular || in >= root.size || !mini_stream.sector(c, in >> l.shift, &holder)) return 0;
        const std::size_t take = n - done < (std::size_t{1} << mini_shift) ? n - done : std::size_t{1} << mini_shift;
        if (!r.read(sector_at(at, l, holder) + (in & in_sector), buf + done, take)) return 0;
        done += take;
        if (done == n) return n;
        unsigned char link[4];
        if (!mini_table.sector(c, m / per_table, &link_sector) || !r.read(sector_at(at, l, link_sector) + 4 * (m % per_table), link, 4))
            return 0;
        m = le32(link);
    }
}

bool cfb_stream_extent(format_reader& r, std::uint64_t at, const cfb_entry& e, std::uint64_t* offset) {
    layout l{};
    if (e.type != 2 || e.size < cfb_mini_cutoff || e.start_sector > last_regular || !read_header(r, at, &l)) return false;
    const std::size_t sector_size = std::size_t{1} << l.shift;
    const std::uint64_t first = sector_at(at, l, e.start_sector);
    if (!r.holds(first, e.size)) return false;
    // Every sector but the last links to the one after it: the links of a whole table sector
    // are looked at in one view.
    const std::uint32_t per_table = static_cast<std::uint32_t>(sector_size / 4);
    const std::uint64_t last = e.start_sector + ((e.size - 1) >> l.shift);
    for (std::uint64_t s = e.start_sector; s < last;) {
        std::uint32_t table = 0;
        if (!table_sector(r, at, l, static_cast<std::uint32_t>(s / per_table), &table)) return false;
        const unsigned char* links = r.view(sector_at(at, l, table), sector_size);
        if (!links) return false;
        for (std::uint64_t i = s % per_table; i < per_table && s < last; ++i, ++s)
            if (le32(links + 4 * i) != s + 1) return false;
    }
    *offset = first;
    return true;
}

namespace {

constexpr check_key keys[] = {{0, sigdb::sig<"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1">, 0}};

}  // namespace

extern constinit const format_check cfb_check{"cfb", keys, budget, cfb_confidence, key_rows::elsewhere};
