// Debian packages: an ar archive whose first member is debian-binary ("2.0"), then the
// control archive and the data archive, control.tar.* and data.tar.*.
#include <cstring>

#include "analyzer.h"
#include "engine/formats/ar.h"

extern constinit const family_info deb_family{17, "deb", "Debian package", "dpkg-deb -x FILE DIR", nullptr};

namespace {

constexpr unsigned max_members = 8;

// A member and its name, without the padding and GNU's final '/'.
struct member {
    char name[17];
    std::uint64_t data, size;
};

struct members {
    unsigned count;
    member version, control, data;
    bool has_control, has_data;
};

bool starts(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

bool take(void* ctx, const ar_member& m) {
    members& w = *static_cast<members*>(ctx);
    member named{{}, m.data, m.size};
    std::size_t n = sizeof m.name;
    while (n > 0 && m.name[n - 1] == ' ') --n;
    if (n > 1 && m.name[n - 1] == '/') --n;
    std::memcpy(named.name, m.name, n);
    if (w.count++ == 0) {
        w.version = named;
        return std::strcmp(named.name, "debian-binary") == 0;
    }
    if (!w.has_control && starts(named.name, "control.tar")) {
        w.control = named;
        w.has_control = true;
    } else if (!w.has_data && starts(named.name, "data.tar")) {
        w.data = named;
        w.has_data = true;
    }
    return true;
}

// The compression a member's name shows: data.tar.xz is xz, data.tar none.
const char* compression(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (std::strcmp(dot, ".tar") == 0) return "none";
    if (std::strcmp(dot, ".gz") == 0) return "gzip";
    if (std::strcmp(dot, ".xz") == 0) return "xz";
    if (std::strcmp(dot, ".zst") == 0) return "zstd";
    if (std::strcmp(dot, ".bz2") == 0) return "bzip2";
    if (std::strcmp(dot, ".lzma") == 0) return "lzma";
    return nullptr;
}

bool analyze_deb(const subject& s, detail_result* out) {
    members w{};
    ar_for_each_member(s.r, 0, max_members, take, &w);
    if (!w.has_control || !w.has_data) return false;
    char version[8] = {};
    const std::size_t n = w.version.size < sizeof version ? static_cast<std::size_t>(w.version.size) : sizeof version;
    if (!s.r.read(w.version.data, version, n) || version[0] != '2' || version[1] != '.') return false;
    name_family(out, deb_family);
    add_fact(out, "format", version, version_length(version, n));
    if (const char* c = compression(w.data.name)) add_fact(out, "compressor", c);
    set_payload(out, w.data.data, static_cast<std::int64_t>(w.data.size));
    return true;
}

constexpr const family_info* families[] = {&deb_family};
constexpr analyzer analyzers[] = {
    {container::ar, 4 * KiB, false, analyze_deb},   // member list, debian-binary
};

}  // namespace

extern constinit const analyzer_set deb_analyzers{families, analyzers};
