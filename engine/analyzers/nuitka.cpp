// Nuitka's one-file programs: the bootstrap, then the payload, which opens with "KA" and 'Y' when
// zstd compressed it (a Zstandard frame follows) or 'X' when stored (the first file's name
// follows). On Windows it is the resource RCDATA 27, or else appended to the program; appended,
// the 8 bytes that end the data (before a code signature) give its length.
#include "analyzer.h"
#include "magic.h"

extern constinit const family_info nuitka_family{45, "nuitka", "Nuitka one-file program (Python)", nullptr, nullptr};

namespace {

using sigdb::sig;

constexpr sig_entry payload_mark = magic::row(sig<"KA">);
constexpr sig_entry zstd_frame = magic::row(sig<"\x28\xB5\x2F\xFD">);
constexpr std::uint32_t rcdata = 10, payload_id = 27;
constexpr std::size_t head_size = 8;

// The compression the payload's head names, or null when it is none of Nuitka's.
const char* compression_of(const unsigned char* h) {
    if (!magic::at(h, payload_mark)) return nullptr;
    if (h[2] == 'Y') return magic::at(h + 3, zstd_frame) ? "zstd" : nullptr;
    // Stored: the first name, UTF-16 on Windows and bytes elsewhere, is not empty.
    return h[2] == 'X' && h[3] != 0 ? "none" : nullptr;
}

bool analyze_nuitka(const subject& s, detail_result* out) {
    unsigned char h[head_size];
    std::uint64_t at = 0, size = 0;
    const char* storage = nullptr;
    pe_resource r;
    if (s.pe && pe_find_resource(s.r, *s.pe, {rcdata, nullptr}, {payload_id, nullptr}, &r) && r.size >= head_size) {
        at = r.offset;
        size = r.size;
        storage = "resource";
    } else {
        std::uint64_t stub = 0;
        const std::uint64_t end = data_end(s);
        unsigned char tail[8];
        if (!stub_end(s, &stub) || end < stub + head_size + 8 || !s.r.read(end - 8, tail, sizeof tail)) return false;
        size = le64(tail);
        if (size < head_size || size > end - 8 - stub) return false;
        at = end - 8 - size;
        storage = "appended";
    }
    const char* compression = s.r.read(at, h, sizeof h) ? compression_of(h) : nullptr;
    if (!compression) return false;
    name_family(out, nuitka_family);
    add_fact(out, "compression", compression);
    add_fact(out, "storage", storage);
    const char* machine = s.pe ? pe_machine_name(s.pe->machine) : s.elf ? elf_machine_name(s.elf->machine) : nullptr;
    if (machine) add_fact(out, "machine", machine);
    set_payload(out, at, static_cast<std::int64_t>(size));
    return true;
}

constexpr const family_info* families[] = {&nuitka_family};
constexpr analyzer analyzers[] = {
    {container::mz, 4 * KiB, false, analyze_nuitka},   // the resource's head, or the data's end and head
    {container::elf, 4 * KiB, false, analyze_nuitka},
};

}  // namespace

extern constinit const analyzer_set nuitka_analyzers{families, analyzers};
