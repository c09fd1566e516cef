// InstallShield's setup launcher: the data after its sections starts with a 46-byte header
// ("InstallShield" or, in newer launchers, "ISSetupStream", then the number of files), and
// each file follows its record: a fixed 312-byte one with the name, or a variable one whose
// UTF-16 name follows. The older Setup.Player launchers have no header: each file follows an
// entry of four texts, NUL-terminated, "NAME", "PATH", "VERSION", and its size in decimal.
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
constexpr std::size_t player_entry = 600;    // room for an entry's four texts
constexpr unsigned player_entries = 64;      // entries followed at most: a launcher carries a few

// One Setup.Player entry at e[0, n): the offset its file starts at, past the four texts, and
// the file's size; false when the texts are not an entry's.
bool player_entry_at(const unsigned char* e, std::size_t n, std::size_t* file, std::uint64_t* size) {
    std::size_t at = 0;
    const char* fields[4];
    std::size_t lengths[4];
    for (int f = 0; f < 4; ++f) {
        const std::size_t start = at;
        while (at < n && e[at] != 0) {
            if (e[at] < 0x20 || e[at] >= 0x7F) return false;
            ++at;
        }
        if (at == n) return false;
        fields[f] = reinterpret_cast<const char*>(e + start);
        lengths[f] = at - start;
        ++at;
    }
    if (lengths[0] == 0 || lengths[3] == 0 || lengths[3] > 12) return false;
    *size = 0;
    for (std::size_t i = 0; i < lengths[3]; ++i) {
        if (fields[3][i] < '0' || fields[3][i] > '9') return false;
        *size = *size * 10 + static_cast<std::uint64_t>(fields[3][i] - '0');
    }
    // The version is digits and dots, or empty.
    if (version_length(fields[2], lengths[2]) != lengths[2]) return false;
    *file = at;
    return true;
}

// The Setup.Player entry list from at: its entries, each file within the data.
bool player_list(const subject& s, std::uint64_t at, std::uint64_t end, detail_result* out) {
    unsigned char* buf = s.work->out;
    unsigned files = 0;
    while (at < end && files < player_entries) {
        const std::size_t n = end - at < player_entry ? static_cast<std::size_t>(end - at) : player_entry;
        std::size_t file = 0;
        std::uint64_t size = 0;
        if (!s.r.read(at, buf, n) || !player_entry_at(buf, n, &file, &size) || size > end - at - file) return false;
        at += file + size;
        ++files;
    }
    // The entries fill the data to its end: anything else there is no entry list.
    if (files == 0 || at != end) return false;
    name_family(out, family_id::installshield);
    add_fact(out, "format", "setup-player");
    add_fact(out, "files", files);
    return true;
}

}  // namespace

bool analyze_installshield(const subject& s, detail_result* out) {
    if (!s.pe) return false;
    const std::uint64_t at = s.pe->overlay;
    unsigned char h[header_size + plain_record];
    if (!s.r.read(at, h, header_size + stream_record)) return false;
    const bool stream = magic::at(h, stream_header);
    if (!stream && !magic::at(h, plain_header)) {
        const std::uint64_t end = data_end(s);
        if (at >= end || !player_list(s, at, end, out)) return false;
        set_payload(out, at, static_cast<std::int64_t>(end - at));
        return true;
    }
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
