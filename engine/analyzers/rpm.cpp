// RPM packages: the lead and the two headers as the format reader checks them, then the
// compressed cpio payload. The main header's tags name the rpm that built the package
// (RPMVERSION), the payload's compressor, the architecture and the package.
#include <cstring>

#include "analyzer.h"
#include "engine/formats/rpm.h"

extern constinit const family_info rpm_family{18, "rpm", "RPM package", "rpm2cpio FILE | cpio -idmD DIR", nullptr};

namespace {

constexpr std::uint32_t string_type = 6;

enum tag : std::uint32_t { tag_name = 1000, tag_version = 1001, tag_release = 1002, tag_arch = 1022,
                           tag_rpm_version = 1064, tag_compressor = 1125 };

// The string the header holds for tag into buf (n bytes, NUL-terminated): its length, or 0.
std::size_t string_tag(format_reader& r, const rpm_header& h, std::uint32_t tag, char* buf, std::size_t n) {
    for (std::uint32_t i = 0; i < h.entries; ++i) {
        unsigned char e[16];
        if (!r.read(h.index + 16 * std::uint64_t{i}, e, sizeof e)) return 0;
        if (be32(e) != tag) continue;
        const std::uint32_t offset = be32(e + 8);
        if (be32(e + 4) != string_type || offset >= h.store_size) return 0;
        const std::size_t room = h.store_size - offset < n - 1 ? h.store_size - offset : n - 1;
        if (!r.read(h.store + offset, buf, room)) return 0;
        buf[room] = 0;
        return std::strlen(buf);
    }
    return 0;
}

bool analyze_rpm(const subject& s, detail_result* out) {
    rpm_header sig, main;
    if (rpm_read_headers(s.r, 0, &sig, &main) != confidence::high || !s.r.holds(main.index - 16, main.end - main.index + 16))
        return false;

    name_family(out, rpm_family);
    char text[detail_text];
    if (std::size_t n = string_tag(s.r, main, tag_rpm_version, text, sizeof text)) set_version(out, text, n);
    char package[3 * detail_text];
    std::size_t k = 0;
    for (std::uint32_t t : {tag_name, tag_version, tag_release}) {
        const std::size_t n = string_tag(s.r, main, t, text, sizeof text);
        if (n == 0) break;
        if (k) package[k++] = '-';
        std::memcpy(package + k, text, n);
        k += n;
    }
    if (k) add_fact(out, "package", package, k);
    if (std::size_t n = string_tag(s.r, main, tag_arch, text, sizeof text)) add_fact(out, "machine", text, n);
    if (std::size_t n = string_tag(s.r, main, tag_compressor, text, sizeof text)) add_fact(out, "compressor", text, n);
    set_payload(out, main.end, static_cast<std::int64_t>(s.size - main.end));
    return true;
}

constexpr const family_info* families[] = {&rpm_family};
constexpr analyzer analyzers[] = {
    {container::rpm, 64 * KiB, false, analyze_rpm},   // lead, headers' indexes, tags
};

}  // namespace

extern constinit const analyzer_set rpm_analyzers{families, analyzers};
