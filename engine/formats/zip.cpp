// ZIP: APPNOTE.TXT 6.3, sections 4.3.7 (local header), 4.3.12 (directory entry), 4.3.14 to
// 4.3.16 (the ZIP64 end records and the end record).
#include "zip.h"

#include <cstring>
#include <initializer_list>

#include "engine/sig_search.h"
#include "format_check.h"

namespace {

constexpr std::size_t local_size = 30, entry_size = 46, end_size = 22, locator_size = 20, end64_size = 56;
constexpr std::size_t name_cap = 256;             // name bytes compared between the two headers
constexpr std::size_t near_tail = 1024 + end_size;  // where the end record of an archive without a long comment is
constexpr std::size_t far_tail = 65535 + end_size;  // the longest comment and the end record
static_assert(far_tail <= reader_scratch);

constexpr std::uint32_t entry_magic = 0x02014B50, end_magic = 0x06054B50, locator_magic = 0x07064B50,
                        end64_magic = 0x06064B50;

// Methods of APPNOTE 4.4.5 and those WinZip registered (93 to 99).
bool known_method(unsigned m) {
    return m <= 10 || m == 12 || m == 14 || m == 16 || m == 18 || m == 19 || (m >= 93 && m <= 99);
}

// The end record at its place in tail[0, n), which ends the data: its comment reaches the end exactly.
long long find_end(const unsigned char* tail, std::size_t n) {
    if (n < end_size) return -1;
    for (std::size_t i = n - end_size + 1; i-- > 0;)
        if (le32(tail + i) == end_magic && le16(tail + i + 20) == n - i - end_size) return static_cast<long long>(i);
    return -1;
}

// The ZIP64 fields a directory entry keeps in its extra field: those whose 32-bit field is full.
void read_zip64(const unsigned char* extra, std::size_t n, zip_entry* e) {
    for (std::size_t i = 0; i + 4 <= n;) {
        const std::size_t len = le16(extra + i + 2);
        if (len > n - i - 4) return;
        if (le16(extra + i) == 1) {
            const unsigned char* p = extra + i + 4;
            std::size_t left = len;
            for (std::uint64_t* v : {&e->size, &e->compressed, &e->local_offset}) {
                if (*v != 0xFFFFFFFF) continue;
                if (left < 8) return;
                *v = le64(p);
                p += 8;
                left -= 8;
            }
            return;
        }
        i += 4 + len;
    }
}

struct first_entry {
    zip_entry e;
    unsigned char name[name_cap];
    bool seen;
};

}  // namespace

bool zip_find_directory(format_reader& r, zip_directory* out) {
    if (!r.size_known()) return false;
    const std::uint64_t size = r.size();
    std::size_t n = size < near_tail ? static_cast<std::size_t>(size) : near_tail;
    const unsigned char* tail = r.view(size - n, n);
    if (!tail) return false;
    long long at = find_end(tail, n);
    if (at < 0 && size > n) {
        n = size < far_tail ? static_cast<std::size_t>(size) : far_tail;
        if (!(tail = r.view(size - n, n))) return false;
        at = find_end(tail, n);
    }
    if (at < 0) return false;
    const std::uint64_t end_pos = size - n + static_cast<std::uint64_t>(at);
    const unsigned char* end = tail + at;
    std::uint64_t entries = le16(end + 10), cd_size = le32(end + 12), cd_offset = le32(end + 16);
    std::uint64_t records = end_pos;   // where the directory ends
    if (entries == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
        unsigned char loc[locator_size], rec[end64_size];
        if (end_pos < locator_size + end64_size || !r.read(end_pos - locator_size, loc, locator_size) ||
            le32(loc) != locator_magic)
            return false;
        // The record stands right before its locator when it has no extensible data.
        records = end_pos - locator_size - end64_size;
        if (!r.read(records, rec, end64_size) || le32(rec) != end64_magic) return false;
        entries = le64(rec + 32);
        cd_size = le64(rec + 40);
        cd_offset = le64(rec + 48);
    }
    if (cd_offset > records || cd_size > records - cd_offset) return false;
    *out = {0, cd_size, entries, records - cd_offset - cd_size};
    out->offset = out->base + cd_offset;
    return true;
}

std::size_t zip_for_each_entry(format_reader& r, const zip_directory& d, unsigned char* buf, std::size_t buf_size,
                               std::size_t max, bool (*fn)(void* ctx, const zip_entry& e), void* ctx) {
    std::size_t seen = 0;
    std::uint64_t pos = 0;   // within the directory
    std::size_t have = 0, used = 0;
    while (seen < max && pos < d.size) {
        if (have - used < entry_size || have - used < entry_size + le16(buf + used + 28) + le16(buf + used + 30) +
                                                          static_cast<std::size_t>(le16(buf + used + 32))) {
            // Refill from this entry on; one that does not fit a whole piece ends the walk.
            const std::uint64_t left = d.size - pos;
            const std::size_t want = left < buf_size ? static_cast<std::size_t>(left) : buf_size;
            if (want < entry_size || !r.read(d.offset + pos, buf, want)) break;
            have = want;
            used = 0;
            if (entry_size + le16(buf + 28) + le16(buf + 30) + static_cast<std::size_t>(le16(buf + 32)) > have) break;
        }
        const unsigned char* p = buf + used;
        if (le32(p) != entry_magic) break;
        zip_entry e{le16(p + 6), le16(p + 8), le16(p + 10), le16(p + 12), le16(p + 14), le32(p + 16),
                    le32(p + 20), le32(p + 24), le32(p + 42), p + entry_size, le16(p + 28)};
        read_zip64(p + entry_size + e.name_length, le16(p + 30), &e);
        e.local_offset += d.base;
        const std::size_t len = entry_size + e.name_length + le16(p + 30) + static_cast<std::size_t>(le16(p + 32));
        ++seen;
        if (!fn(ctx, e)) break;
        used += len;
        pos += len;
    }
    return seen;
}

namespace {

// The local header and its name, the tail where the end record stands (1 KiB, then the 64 KiB
// a comment may fill), the ZIP64 locator and record, and the first directory entry.
constexpr read_budget budget{7, 30 + 256 + 1046 + 65557 + 20 + 56 + 302};

// at: where a local file header starts.
confidence zip_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[local_size + name_cap];
    if (!r.read(at, h, local_size)) return confidence::low;
    const unsigned version = le16(h + 4), flags = le16(h + 6), method = le16(h + 8);
    const std::size_t name_len = le16(h + 26), extra_len = le16(h + 28);
    if ((version & 0xFF) > 63 || version >> 8 > 19 || (flags & 0xD780) != 0 || !known_method(method) || name_len == 0 ||
        !r.holds(at, local_size + name_len + extra_len))
        return confidence::low;
    const std::size_t name_kept = name_len < name_cap ? name_len : name_cap;
    if (!r.read(at + local_size, h + local_size, name_kept)) return confidence::low;

    zip_directory d{};
    if (!zip_find_directory(r, &d)) return confidence::medium;
    first_entry first{};
    unsigned char piece[entry_size + name_cap];
    zip_for_each_entry(r, d, piece, sizeof piece, 1, [](void* ctx, const zip_entry& e) {
        auto* f = static_cast<first_entry*>(ctx);
        f->e = e;
        f->seen = e.name_length <= name_cap;
        if (f->seen) std::memcpy(f->name, e.name, e.name_length);
        return false;
    }, &first);
    const zip_entry& e = first.e;
    // With bit 3 set the local header may leave the CRC and sizes to a descriptor after the data.
    const bool same = first.seen && e.local_offset == at && e.method == method && e.flags == flags &&
                      e.time == le16(h + 10) && e.date == le16(h + 12) && e.name_length == name_kept &&
                      std::memcmp(first.name, h + local_size, name_len) == 0 &&
                      ((flags & 8) != 0 || e.crc == le32(h + 14));
    return same ? confidence::high : confidence::medium;
}

}  // namespace

bool zip_data_offset(format_reader& r, std::uint64_t local_offset, std::uint64_t* out) {
    // Kept masked and compared out of line: the local header's magic is an SFX row, which our
    // own executables must not hold.
    static constexpr sig_entry local_magic = {"", "", "", sigdb::sig<"\x50\x4B\x03\x04">.bytes, 4, 0, ""};
    unsigned char h[local_size];
    if (!r.read(local_offset, h, sizeof h) || match_fixed(h, {&local_magic, 1}) != 0) return false;
    *out = local_offset + local_size + le16(h + 26) + le16(h + 28);
    return r.holds(*out, 0);
}

namespace {

using sigdb::sig;

constexpr check_key keys[] = {
    {0, sig<"\x50\x4B\x03\x04">, 0},
    {0, sig<"\x50\x4B\x30\x30\x50\x4B">, 4},   // spanned archive marker, then the first local header
};

}  // namespace

extern constinit const format_check zip_check{"zip", keys, budget, zip_confidence, key_rows::builtin};
