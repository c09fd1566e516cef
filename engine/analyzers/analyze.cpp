// The list of analyzers and the walk through it: the file's container is recognised by its
// first bytes, read once (PE, ELF or zip), and its analyzers run in the list's order until one
// names a family. Each reads through a cache of blocks, counted against its budget.
#include "analyze.h"

#include <array>
#include <cstring>
#include <iterator>
#include <vector>

#include "engine/masked.h"

#define TESMOR_ANALYZERS(name) extern const analyzer_set name##_analyzers;
#include "analyzer_list.h"
#undef TESMOR_ANALYZERS

namespace {

constexpr const analyzer_set* sets[] = {
#define TESMOR_ANALYZERS(name) &name##_analyzers,
#include "analyzer_list.h"
#undef TESMOR_ANALYZERS
};

constexpr bool each_once() {
    for (std::size_t i = 0; i < std::size(sets); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (sets[i] == sets[j]) return false;
    return true;
}
static_assert(each_once(), "analyzer_list.h names each file once");

using sigdb::sig;

constexpr sig_entry container_row(const char* name, sigdb::sig_span s) {
    return {name, "", "", s.bytes, static_cast<unsigned char>(s.length), 0, ""};
}

// The containers in the order of enum container, each by its first bytes.
constexpr std::array<sig_entry, 10> containers{{
    container_row("mz", sig<"MZ">),
    container_row("elf", sig<"\x7F" "ELF">),
    container_row("zip", sig<"\x50\x4B\x03\x04">),
    container_row("ar", sig<"!<arch>\n">),
    container_row("cfb", sig<"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1">),
    container_row("rpm", sig<"\xED\xAB\xEE\xDB">),
    container_row("script", sig<"#!">),
    container_row("iscab", sig<"ISc(">),
    container_row("asar", sig<"\x04\x00\x00\x00">),   // a Chromium pickle of 4 bytes: the header's size
    {},
}};
static_assert(static_cast<std::size_t>(container::asar) == 8);
constexpr std::size_t container_kinds = containers.size() - 1;

// The analyzers of each container in the list's order, gathered the first time a file is
// analyzed: the list's records stand in their files, out of reach when this one is compiled.
const std::vector<const analyzer*>& analyzers_of(container on) {
    static const auto by_container = [] {
        std::array<std::vector<const analyzer*>, container_kinds> all;
        for (const analyzer_set* set : sets)
            for (const analyzer& a : set->analyzers) all[static_cast<std::size_t>(a.on)].push_back(&a);
        return all;
    }();
    return by_container[static_cast<std::size_t>(on)];
}

// What reading a container may take: PE headers and section table; ELF tables; a central
// directory of many thousand entries. And the search of what follows an executable's stub.
constexpr std::uint32_t container_budget[] = {64 * KiB, 640 * KiB, 8 * MiB, 0, 0, 0, 0, 0, 0};
constexpr std::uint32_t scan_budget = sfx_search + inflate_in_size;

struct read_cache {
    const byte_source* file;
    std::uint64_t size;
    const unsigned char* known;
    std::size_t known_len;
    unsigned char (*data)[cache_block];
    std::uint64_t tag[cache_blocks];
    std::size_t len[cache_blocks];
    unsigned used[cache_blocks];
    unsigned clock;
    std::uint64_t budget;
    bool failed;   // the file failed a read: not a matter of budget
};

// A block of the file through the cache: its slot, or -1 when the file cannot be read.
int load(read_cache& c, std::uint64_t at) {
    int slot = 0;
    for (std::size_t i = 0; i < cache_blocks; ++i) {
        if (c.len[i] && c.tag[i] == at) {
            c.used[i] = ++c.clock;
            return static_cast<int>(i);
        }
        if (c.used[i] < c.used[slot]) slot = static_cast<int>(i);
    }
    const std::size_t want = c.size - at < cache_block ? static_cast<std::size_t>(c.size - at) : cache_block;
    const long long got = c.file->read_at(c.file->ctx, at, c.data[slot], want);
    if (got < 0) {
        c.failed = true;
        return -1;
    }
    c.tag[slot] = at;
    c.len[slot] = static_cast<std::size_t>(got);
    c.used[slot] = ++c.clock;
    return slot;
}

long long cached_read(void* ctx, std::uint64_t off, void* buf, std::size_t n) {
    read_cache& c = *static_cast<read_cache*>(ctx);
    if (n > c.budget) return -1;
    c.budget -= n;
    if (off >= c.size) return 0;
    if (n > c.size - off) n = static_cast<std::size_t>(c.size - off);
    unsigned char* to = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    if (off < c.known_len) {
        done = c.known_len - off < n ? static_cast<std::size_t>(c.known_len - off) : n;
        std::memcpy(to, c.known + off, done);
    }
    // Large reads go straight to the file; the cache is for the many small ones.
    if (n - done > 2 * cache_block) {
        const long long got = c.file->read_at(c.file->ctx, off + done, to + done, n - done);
        if (got < 0) {
            c.failed = true;
            return -1;
        }
        return static_cast<long long>(done) + got;
    }
    while (done < n) {
        const std::uint64_t at = off + done;
        const std::uint64_t base = at - at % cache_block;
        const int slot = load(c, base);
        if (slot < 0) return -1;
        const std::size_t in = static_cast<std::size_t>(at - base);
        if (in >= c.len[slot]) break;   // the file ended early
        const std::size_t take = c.len[slot] - in < n - done ? c.len[slot] - in : n - done;
        std::memcpy(to + done, c.data[slot] + in, take);
        done += take;
    }
    return static_cast<long long>(done);
}

}  // namespace

id_result analyze_source(const byte_source& src, const unsigned char* known, std::size_t known_len, detail_work* work,
                         detail_result* out) {
    *out = {};
    if (src.size < 0) return id_result::ok;
    read_cache c{};
    c.file = &src;
    c.size = static_cast<std::uint64_t>(src.size);
    c.known = known;
    c.known_len = known ? (known_len < c.size ? known_len : static_cast<std::size_t>(c.size)) : 0;
    c.data = work->blocks;
    c.budget = 16;
    const byte_source cs{&c, src.size, cached_read};

    unsigned char head[16] = {};
    if (cs.read_at(cs.ctx, 0, head, sizeof head) < 0) return c.failed ? id_result::read_error : id_result::ok;
    const int kind = match_fixed(head, {containers.data(), containers.size() - 1});
    if (kind < 0) return id_result::ok;
    const container on = static_cast<container>(kind);

    // The format readers see the file through the cache, whose budget bounds what they read.
    format_reader r(cs, unlimited, work->work.view);
    subject s{r, c.size, nullptr, nullptr, nullptr, nullptr, &work->work};
    c.budget = container_budget[kind];
    if (on == container::mz && read_pe(r, &work->pe)) s.pe = &work->pe;
    if (on == container::elf && read_elf(r, &work->elf)) s.elf = &work->elf;
    if (on == container::zip && list_zip(r, work->work.in, inflate_in_size, &work->zip)) s.zip = &work->zip;
    if (c.failed) return id_result::read_error;

    bool scanned = false;
    for (const analyzer* a : analyzers_of(on)) {
        if (a->scans && !scanned) {
            scanned = true;
            c.budget = scan_budget;
            if (scan_after_stub(s, &work->scan)) s.scan = &work->scan;
            if (c.failed) return id_result::read_error;
        }
        // A stub carries the first archive after it; one found further on may be stored inside
        // that one, so every self-extractor looks before the nearest is taken.
        if (!a->scans && out->family) return id_result::ok;
        c.budget = a->budget;
        detail_result r{};
        if (a->run(s, &r) && r.family) {
            if (!a->scans) {
                *out = r;
                return id_result::ok;
            }
            if (!out->family || r.payload_offset < out->payload_offset) *out = r;
        }
        if (c.failed) return id_result::read_error;
    }
    return id_result::ok;
}

std::size_t family_count() {
    std::size_t n = 0;
    for (const analyzer_set* set : sets) n += set->families.size();
    return n;
}

const family_info* family_at(std::size_t place) {
    for (const analyzer_set* set : sets)
        for (const family_info* f : set->families)
            if (f->place == place) return f;
    return nullptr;
}
