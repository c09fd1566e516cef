// InstallShield's setup launcher: the data after its sections starts with a 46-byte header
// ("InstallShield" or, in newer launchers, "ISSetupStream", then the number of files), and
// each file follows its record: a fixed 312-byte one with the name, or a variable one whose
// UTF-16 name follows.
#include <cstring>

#include "analyzer.h"
#include "magic.h"

namespace {

using sigdb::sig;

constexpr sig_entry plain_header = magic::row(sig<"InstallShield\0">);
constexpr sig_entry stream_header = magic::row(sig<"ISSetupStream\0">);
constexpr std::size_t header_size = 46;
constexpr std::size_t plain_record = 312;    // name[260], flags, ..., the file's length at 268
constexpr std::size_t stream_record = 24;    // the name's length, flags, ..., the file's length at 10; the name follows
constexpr std::uint32_t max_name = 1040;     // 520 UTF-16 characters

}  // namespace

bool analyze_installshield(const subject& s, detail_result* out) {
    if (!s.pe) return false;
    const std::uint64_t at = s.pe->overlay;
    unsigned char h[header_size + plain_record];
    if (!s.r.read(at, h, header_size + stream_record)) return false;
    const bool stream = magic::at(h, stream_header);
    if (!stream && !magic::at(h, plain_header)) return false;
    const unsigned files = le16(h + 14);
    if (files == 0) return false;
    // The first record must describe a file that fits in what follows.
    std::uint64_t first_end = 0;
    if (stream) {
        const unsigned char* r = h + header_size;
        const std::uint32_t name_len = le32(r);
        if (name_len == 0 || name_len > max_name) return false;
        first_end = at + header_size + stream_record + name_len + le32(r + 10);
    } else {
        if (!s.r.read(at, h, sizeof h)) return false;
        const unsigned char* r = h + header_size;
        if (r[0] == 0 || !std::memchr(r, 0, 260)) return false;
        first_end = at + header_size + plain_record + le32(r + 268);
    }
    const std::uint64_t end = data_end(s);
    if (first_end > end) return false;

    name_family(out, family_id::installshield);
    add_fact(out, "files", files);
    set_payload(out, at, static_cast<std::int64_t>(end - at));
    return true;
}
