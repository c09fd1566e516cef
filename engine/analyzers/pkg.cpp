// pkg's programs (Node.js, vercel's pkg and its fork @yao-pkg/pkg): a Node.js binary, the
// payload of the program's files appended to it, then the prelude, which runs to the end of
// the file. The prelude is JavaScript pkg writes: it opens with the function that takes
// PAYLOAD_POSITION and PAYLOAD_SIZE, holds the virtual file system's table and the line that
// sets process.versions.pkg, and ends with the compression the files were stored with
// ("\n,\n2\n);\n})": 0 none, 1 gzip, 2 brotli, 3 zstd). The binary's placeholders hold the
// payload's and the prelude's positions as decimal text.
#include <cstring>

#include "analyzer.h"
#include "magic.h"

extern constinit const family_info pkg_family{46, "pkg", "pkg program (Node.js)", nullptr, nullptr};

namespace {

using sigdb::sig;

constexpr sig_entry opening = magic::row(
    sig<"(function(process, require, console, EXECPATH_FD, PAYLOAD_POSITION, PAYLOAD_SIZE) {">);
constexpr sig_index opening_index = make_index({&opening, 1});
constexpr sig_entry version_line = magic::row(sig<"process.versions.pkg = '">);
constexpr sig_index version_index = make_index({&version_line, 1});
constexpr sig_entry ending = magic::row(sig<"\n);\n})">);
constexpr std::size_t tail_size = 10;   // "\n,\n", the digit, the ending

// The prelude: the bootstrap's 60 KiB, the virtual file system's table of a large program.
constexpr std::uint32_t prelude_search = 4 * MiB;
constexpr std::uint32_t version_search = 128 * KiB;   // the line stands some 20 KiB in

const char* compression_name(unsigned char digit) {
    switch (digit) {
    case '0': return "none";
    case '1': return "gzip";
    case '2': return "brotli";
    case '3': return "zstd";
    default: return nullptr;
    }
}

bool analyze_pkg(const subject& s, detail_result* out) {
    std::uint64_t stub = 0;
    unsigned char t[tail_size];
    const std::uint64_t end = data_end(s);
    if (!stub_end(s, &stub) || end - stub < opening.length + tail_size || !s.r.read(end - tail_size, t, sizeof t) ||
        std::memcmp(t, "\n,\n", 3) != 0 || !magic::at(t + 4, ending))
        return false;
    const char* compression = compression_name(t[3]);
    if (!compression) return false;
    const std::uint64_t from = end - stub > prelude_search ? end - prelude_search : stub;
    const std::uint64_t prelude = find_in(s, from, end - from, opening_index, opening.length, nullptr);
    if (prelude == not_found) return false;
    name_family(out, pkg_family);
    const std::uint64_t room = end - prelude < version_search ? end - prelude : version_search;
    const std::uint64_t line = find_in(s, prelude, room, version_index, version_line.length, nullptr);
    char v[detail_text];
    const long long got = line == not_found ? -1 : s.r.read_some(line + version_line.length, v, sizeof v);
    if (got > 0) {
        std::size_t n = 0;
        while (n < static_cast<std::size_t>(got) && v[n] != '\'') ++n;
        if (n < static_cast<std::size_t>(got)) set_version(out, v, n);
    }
    add_fact(out, "compression", compression);
    const char* machine = s.pe ? pe_machine_name(s.pe->machine) : s.elf ? elf_machine_name(s.elf->machine) : nullptr;
    if (machine) add_fact(out, "machine", machine);
    add_fact(out, "prelude", end - prelude);
    set_payload(out, stub, static_cast<std::int64_t>(prelude - stub));
    return true;
}

constexpr const family_info* families[] = {&pkg_family};
constexpr analyzer analyzers[] = {
    {container::mz, prelude_search + version_search + 4 * KiB, false, analyze_pkg},   // the tail, the prelude's head
    {container::elf, prelude_search + version_search + 4 * KiB, false, analyze_pkg},
};

}  // namespace

extern constinit const analyzer_set pkg_analyzers{families, analyzers};
