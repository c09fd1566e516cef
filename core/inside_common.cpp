// What the walk inside containers decides without libarchive, in every build: where a
// container may start, and what a compressed stream's content is called.
#include "inside.h"

#include <algorithm>
#include <cstring>

#include "engine/formats/pe.h"

namespace {

// Compression suffixes and what the decompressed data is called; the longer first.
struct suffix_rule {
    const char* suffix;
    const char* becomes;
};
constexpr suffix_rule suffix_rules[] = {
    {".tgz", ".tar"}, {".taz", ".tar"}, {".tbz2", ".tar"}, {".tbz", ".tar"}, {".tb2", ".tar"}, {".txz", ".tar"},
    {".tlz", ".tar"}, {".tzst", ".tar"}, {".taZ", ".tar"}, {".gz", ""}, {".bz2", ""}, {".xz", ""}, {".lzma", ""},
    {".lz", ""}, {".zst", ""}, {".lz4", ""}, {".Z", ""}, {".rpm", ".cpio"},
};

}  // namespace

std::string stream_content_name(std::string_view name) {
    for (const suffix_rule& r : suffix_rules) {
        const std::size_t n = std::strlen(r.suffix);
        if (name.size() > n && name.substr(name.size() - n) == r.suffix)
            return std::string(name.substr(0, name.size() - n)) + r.becomes;
    }
    return "data";
}

inside_result inside_starts(const byte_source& src, const id_match& answer, const detail_result* payload,
                            std::vector<inside_start>& out) {
    out.clear();
    if (answer.table == sig_table::sfx && answer.offset > 0) out.push_back({start_kind::sfx, answer.offset, -1});
    std::uint64_t at = 0;
    const pe_result e = pe_overlay_start(src, &at);
    if (e == pe_result::read_error) return inside_result::read_error;
    if (e == pe_result::ok && at > 0 && src.size >= 0 && at < static_cast<std::uint64_t>(src.size) &&
        (out.empty() || out.front().offset != at))
        out.push_back({start_kind::overlay, at, -1});
    out.push_back({start_kind::whole, 0, -1});
    // Last, where nothing before it opens (a shell script's tarball): a package the data itself
    // opens as (a .deb) is walked whole, and a payload where an SFX's archive or the overlay
    // starts keeps that step's name.
    if (payload && payload->family && payload->has_payload && payload->payload_offset > 0 &&
        std::none_of(out.begin(), out.end(), [&](const inside_start& s) { return s.offset == payload->payload_offset; }))
        out.push_back({start_kind::payload, payload->payload_offset, payload->payload_size});
    return inside_result::ok;
}

