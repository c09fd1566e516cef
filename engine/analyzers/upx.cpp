// UPX: the pack header ("UPX!", the header's version, the target format, the method and level,
// sizes and checksums, a checksum byte of its own) among a PE file's headers, preceded by the
// packer's version text; in ELF files it ends the file, and the version is in the stub's
// "$Id: UPX 4.22" text. Headers of versions before 10 (UPX 0.x and 1.0x) are shorter and
// carry no checksum byte: 24 bytes up to version 3, then 28 (packhead.cpp's sizes).
#include <algorithm>

#include "analyzer.h"
#include "magic.h"

extern constinit const family_info upx_family{9, "upx", "program packed by UPX", "upx -d -o DIR/NAME FILE", nullptr};

namespace {

using sigdb::sig;

constexpr sig_entry pack_header = magic::row(sig<"UPX!">);
constexpr sig_index pack_index = make_index({&pack_header, 1});
constexpr sig_entry id_text = magic::row(sig<"$Id: UPX ">);
constexpr sig_index id_index = make_index({&id_text, 1});
constexpr std::size_t header_size = 32;     // for header versions 10 on, every format here
constexpr std::size_t old_size = 28, oldest_size = 24;
constexpr std::size_t pe_search = 4096;     // the headers the pack header hides among
constexpr std::size_t elf_trailer = header_size + 4;   // then the offset of the packed program's info
constexpr std::size_t elf_search = 8192;    // the end of the stub, where its texts are
constexpr std::size_t program_info = 12;

// The target formats of PE and ELF files UPX packs.
bool pe_format(unsigned f) { return f == 9 || f == 21 || f == 36; }
bool elf_format(unsigned f) { return f == 10 || f == 12 || f == 22 || f == 23 || f == 42; }

const char* method_name(unsigned m) {
    if (m >= 2 && m <= 4) return "nrv2b";
    if (m >= 5 && m <= 7) return "nrv2d";
    if (m >= 8 && m <= 10) return "nrv2e";
    if (m == 14) return "lzma";
    if (m == 15) return "deflate";
    if (m == 16) return "zstd";
    return nullptr;
}

// The header's length as its version gives it.
std::size_t size_of(const unsigned char* p) { return p[4] >= 10 ? header_size : p[4] > 3 ? old_size : oldest_size; }

// A header of n readable bytes at p: its checksum (from version 10 on), its method, and its
// sizes (the compressed data no longer than what it unpacks to).
bool valid(const unsigned char* p, std::size_t n) {
    if (p[4] == 0 || n < size_of(p) || !method_name(p[6])) return false;
    if (p[4] < 10) return le32(p + 20) != 0 && le32(p + 20) <= le32(p + 16);
    unsigned sum = 0;
    for (std::size_t i = 4; i + 1 < header_size; ++i) sum += p[i];
    return sum % 251 == p[header_size - 1];
}

bool analyze_upx(const subject& s, detail_result* out) {
    unsigned char* buf = s.work->out;
    unsigned char h[header_size];
    std::uint64_t payload = UINT64_MAX;   // none found
    std::int64_t payload_size = -1;
    const char* machine = nullptr;
    if (s.pe) {
        const std::size_t n = s.size < pe_search ? static_cast<std::size_t>(s.size) : pe_search;
        if (!s.r.read(0, buf, n)) return false;
        const long long at = magic::search(pack_index, oldest_size, buf, n, nullptr);
        if (at < 0 || !valid(buf + at, n - static_cast<std::size_t>(at)) || !pe_format(buf[at + 5])) return false;
        std::copy(buf + at, buf + at + size_of(buf + at), h);
        // The version text ends with a NUL right before the header: "4.22\0UPX!".
        std::size_t k = static_cast<std::size_t>(at);
        if (k > 0 && buf[k - 1] == 0) {
            std::size_t from = k - 1;
            while (from > 0 && k - 1 - from < 8 && ((buf[from - 1] >= '0' && buf[from - 1] <= '9') || buf[from - 1] == '.'))
                --from;
            set_version(out, reinterpret_cast<const char*>(buf) + from, k - 1 - from);
        }
        // The packed program is the first section with bytes in the file, the one after the empty UPX0.
        for (std::uint32_t i = 0; i < s.pe->section_count; ++i)
            if (s.pe->sections[i].raw_size) {
                if (s.pe->sections[i].raw_offset >= s.size) break;
                payload = s.pe->sections[i].raw_offset;
                if (s.r.holds(payload, le32(h + 20))) payload_size = le32(h + 20);   // its compressed length
                break;
            }
        machine = pe_machine_name(s.pe->machine);
    } else if (s.elf) {
        unsigned char t[elf_trailer];
        if (s.size < elf_trailer || !s.r.read(s.size - elf_trailer, t, sizeof t) || !magic::at(t, pack_header) ||
            t[4] < 10 || !valid(t, sizeof t) || !elf_format(t[5]))
            return false;
        std::copy(t, t + header_size, h);
        const std::uint64_t info = le32(t + header_size);
        if (!s.r.holds(info, program_info)) return false;
        payload = info + program_info;
        const std::size_t n = s.size < elf_search ? static_cast<std::size_t>(s.size) : elf_search;
        if (s.r.read(s.size - n, buf, n)) {
            const long long at = magic::search(id_index, id_text.length, buf, n, nullptr);
            if (at >= 0) {
                const char* v = reinterpret_cast<const char*>(buf) + at + id_text.length;
                set_version(out, v, version_length(v, n - static_cast<std::size_t>(at) - id_text.length));
            }
        }
        machine = elf_machine_name(s.elf->machine);
    } else {
        return false;
    }
    name_family(out, upx_family);
    add_fact(out, "kind", "packer");
    add_fact(out, "method", method_name(h[6]));
    if (machine) add_fact(out, "machine", machine);
    if (payload != UINT64_MAX) set_payload(out, payload, payload_size);
    return true;
}

constexpr const family_info* families[] = {&upx_family};
constexpr analyzer analyzers[] = {
    {container::mz, 8 * KiB, false, analyze_upx},   // the pack header among the headers
    {container::elf, 16 * KiB, false, analyze_upx},   // the trailer, the stub's texts
};

}  // namespace

extern constinit const analyzer_set upx_analyzers{families, analyzers};
