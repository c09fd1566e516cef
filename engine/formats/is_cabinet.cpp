// InstallShield's cabinets (data1.hdr, data1.cab, ...; unshield's cabfile.h): the common header
// (installshield.h) of "ISc(", the version, the volume's number and where the descriptor, the
// set's file list, lies and its size; then the volume header, 40 bytes up to version 5 and 64
// from 6, with where the data starts, the first and last files' indexes, and the offsets and
// sizes of their data (a header file's data starts at its own end). A header file, or a set in
// one cabinet, carries the descriptor, which holds together as libunshield reads it for high;
// a volume's last file's data must end it for high.
#include "format_check.h"
#include "installshield.h"

namespace {

constexpr std::size_t v5_volume = 40, v6_volume = 64, head = is_cabinet_head + v6_volume, descriptor_cap = 65536;

// The headers, then the file's first 64 KiB, where the descriptor and what it points at lie.
constexpr read_budget budget{2, head + descriptor_cap};

// at: where "ISc(" starts.
confidence is_cabinet_confidence(format_reader& r, std::uint64_t at) {
    unsigned char h[head];
    is_cabinet c{};
    if (!r.read(at, h, sizeof h) || !is_cabinet_header(h, sizeof h, &c) || at != 0) return confidence::low;
    const unsigned major = is_cabinet_major(c.version);
    const std::uint64_t size = r.size();
    const unsigned char* v = h + is_cabinet_head;
    const std::uint32_t data = le32(v), first = le32(v + 8), last = le32(v + 12);
    // Where the data starts lies within the file (a header file's is its own length), and the
    // volume's files run forward.
    if (major == 0 || c.descriptor_at < is_cabinet_head || data > size || first > last) return confidence::low;
    // Where the volume's last file's data ends: the end of a volume that holds data, unless
    // the fields are left zero.
    const std::uint64_t end = major <= 5 ? std::uint64_t{le32(v + 28)} + le32(v + 36) : le64(v + 40) + le64(v + 56);
    if (c.descriptor_size == 0) {
        if (data < is_cabinet_head + (major <= 5 ? v5_volume : v6_volume)) return confidence::low;
        return end == size ? confidence::high : confidence::medium;
    }
    if (!r.holds(c.descriptor_at, c.descriptor_size)) return confidence::low;
    // A set in one cabinet holds its data after the descriptor too.
    if (data != size && end != size) return confidence::medium;
    const std::size_t n = size < descriptor_cap ? static_cast<std::size_t>(size) : descriptor_cap;
    if (c.descriptor_at > n) return confidence::medium;
    const unsigned char* file = r.view(0, n);
    return file && is_cabinet_sound(file, n, c) ? confidence::high : confidence::medium;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x49\x53\x63\x28">, 0}};

}  // namespace

extern constinit const format_check is_cabinet_check{"is_cabinet", keys, budget, is_cabinet_confidence,
                                                     key_rows::builtin};
