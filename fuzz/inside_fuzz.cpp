// The walk inside containers over arbitrary bytes (the first byte picks the depth and the
// limits), from the data itself and then from the payload its installer analysis locates (a
// Windows Installer package's cabinets, named by its tables), checked against what its records
// promise: every member's container was reported before it, depths count the levels of the
// route, an answer has a level and no answer none, a limit ends the records, and a sink that
// stops the walk stops it at once.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/inside.h"
#include "engine/analyzers/analyze.h"

namespace {

struct bytes_in_memory {
    const std::uint8_t* data;
    std::size_t n;
};

long long read_memory(void* ctx, std::uint64_t offset, void* buf, std::size_t n) {
    const auto* m = static_cast<bytes_in_memory*>(ctx);
    if (offset >= m->n) return 0;
    const std::size_t take = n < m->n - offset ? n : static_cast<std::size_t>(m->n - offset);
    for (std::size_t i = 0; i < take; ++i) static_cast<std::uint8_t*>(buf)[i] = m->data[offset + i];
    return static_cast<long long>(take);
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "inside: %s\n", what);
    std::abort();
}

std::string key(std::span<const inside_step> route, std::size_t n) {
    std::string k;
    for (std::size_t i = 0; i < n; ++i)
        k += std::to_string(route[i].kind) + ":" + std::to_string(route[i].offset) + ":" + route[i].name + "/";
    return k;
}

struct checker {
    unsigned depth;
    std::uint64_t max_members;
    std::size_t stop_after;
    std::set<std::string> seen;   // routes reported as members
    std::size_t records = 0, members = 0;
    bool ended = false;           // a limit was reported
};

bool check(void* ctx, const inside_record& r) {
    auto& c = *static_cast<checker*>(ctx);
    if (c.ended) fail("a record after the limit");
    ++c.records;
    unsigned levels = 0;
    for (const inside_step& s : r.route) levels += s.kind != inside_step::range;
    switch (r.kind) {
    case inside_kind::member:
        if (r.route.empty()) fail("a member with no route");
        if (r.depth != levels || r.depth > c.depth) fail("a member's depth is not its route's levels");
        // Its container (the part of its route before its own step) was reported before it.
        if (r.route.size() > 1 && !c.seen.count(key(r.route, r.route.size() - 1))) fail("a member before its container");
        // A range located in a member (an SFX's archive) is no member of the limit's.
        if (r.route.back().kind != inside_step::range && ++c.members > c.max_members) fail("more members than the limit");
        // Every answer is confirmed at some level; no answer, none.
        if ((r.level == confidence::none) != (r.match.table == sig_table::none)) fail("a level that does not fit the answer");
        c.seen.insert(key(r.route, r.route.size()));
        break;
    case inside_kind::error:
        if (r.error == inside_error::none || r.error == inside_error::read) fail("an error without a kind, or of memory");
        // A member that cannot be read stands in its own place; any other error is its container's.
        if (const std::size_t n = r.route.size() - (r.error == inside_error::unreadable && !r.route.empty());
            n > 0 && !c.seen.count(key(r.route, n)))
            fail("an error of a container never reported");
        break;
    case inside_kind::limit:
        if (r.limit == inside_limit::none) fail("a limit without a kind");
        c.ended = true;
        break;
    }
    return c.records < c.stop_after;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || !inside_available()) return 0;
    bytes_in_memory m{data + 1, size - 1};
    const byte_source src{&m, static_cast<std::int64_t>(size - 1), read_memory};
    inside_options o;
    o.depth = 1 + (data[0] & 3);
    o.max_depth = (data[0] & 4) ? o.depth - (o.depth > 1) : 0;
    o.max_members = (data[0] & 8) ? 5 : 500;
    // Bounds that an input of at most 64 KiB meets, and past which a walk only decompresses more
    // of the same bomb: 512 KiB read out of it hold a member's 200 KiB head, the bytes it passes
    // over and its 64 KiB tail, and a member held whole within the larger spill bound, widened
    // for a decompressor as far as the walk widens.
    o.max_bytes = (data[0] & 16) ? 4096 : std::uint64_t{512} << 10;
    o.spill = (data[0] & 32) ? 1024 : std::size_t{256} << 10;
    o.threads = 1;
    static auto work = std::make_unique<detail_work>();
    detail_result payload{};
    std::vector<inside_start> starts;
    if (analyze_source(src, nullptr, 0, work.get(), &payload) != id_result::ok ||
        inside_starts(src, unknown_match(), &payload, starts) != inside_result::ok)
        fail("the analysis of memory failed a read");
    checker all{o.depth, o.max_members, SIZE_MAX};
    const inside_result r = walk_inside(src, "data.gz", starts, o, check, &all);
    if (r != inside_result::ok) fail("a walk over memory that did not end well");
    if (all.records > 1) {
        checker first{o.depth, o.max_members, 1};
        if (walk_inside(src, "data.gz", starts, o, check, &first) != inside_result::stopped || first.records != 1)
            fail("the sink did not stop the walk");
    }
    return 0;
}
