// The walk's core: an installer's payload as a start (the cabinet inside an MSI, where the
// converter's search finds it), the spill bound, a sink that stops the walk, and the names a
// compressed stream's content is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/carve.h"
#include "core/file.h"
#include "core/inside.h"
#include "tests/support.h"
#include "tesmor/tesmor.h"

namespace {

TEST(InsideCore, StreamContentNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.tar.gz", "a.tar"}, {"a.tgz", "a.tar"}, {"a.txz", "a.tar"}, {"numbers.txt.bz2", "numbers.txt"},
        {"x.zst", "x"}, {"x.Z", "x"}, {"pkg.rpm", "pkg.cpio"}, {"hello.uue", "data"}, {".gz", "data"},
        {"blob", "data"}, {"a.GZ", "data"}};
    for (const auto& [name, content] : cases) EXPECT_EQ(stream_content_name(name), content) << name;
}

#ifdef TESMOR_INSIDE

std::string fixture(const std::string& name) { return std::string(INSIDE_FIXTURES) + "/" + name; }

struct recorded {
    inside_kind kind;
    std::vector<std::string> route;
    unsigned depth;
    std::string type;
    inside_error error;
};

struct recorder {
    std::vector<recorded> records;
    std::size_t stop_after = SIZE_MAX;
};

std::string step_name(const inside_step& s) {
    if (s.kind != inside_step::range) return s.name;
    return (s.start == start_kind::payload ? "payload@" : "range@") + std::to_string(s.offset);
}

bool record(void* ctx, const inside_record& r) {
    auto& rec = *static_cast<recorder*>(ctx);
    recorded x{r.kind, {}, r.depth, r.kind == inside_kind::member && !r.encrypted ? r.match.info.name : "", r.error};
    for (const inside_step& s : r.route) x.route.push_back(step_name(s));
    rec.records.push_back(x);
    return rec.records.size() < rec.stop_after;
}

struct walked {
    inside_result result;
    std::vector<recorded> records;
};

walked walk_file(const std::string& path, std::span<const inside_start> starts, const inside_options& o,
                 std::size_t stop_after = SIZE_MAX) {
    sys_file f;
    EXPECT_EQ(file_open(path.c_str(), path_text::utf8, &f), TESMOR_OK) << path;
    recorder rec;
    rec.stop_after = stop_after;
    const inside_result r = walk_inside(file_source(f), "file", starts, o, record, &rec);
    file_close(f);
    return {r, rec.records};
}

// An MSI's cabinet, a contiguous stream of its compound file, walked from where Tesmor's own
// converter finds it: the way an installer's reported payload is walked.
TEST(InsideCore, PayloadStartReachesAnMsisCabinet) {
    const std::string msi = fixture("fixture.msi");
    if (test::read_file(msi).empty()) GTEST_SKIP() << "wixl is not installed";
    sys_file f;
    ASSERT_EQ(file_open(msi.c_str(), path_text::utf8, &f), TESMOR_OK);
    carve_found cab{};
    const int found = carve_search(file_source(f), 0, 1, &cab);
    file_close(f);
    ASSERT_EQ(found, TESMOR_OK);
    const inside_start starts[] = {{start_kind::payload, cab.offset, -1}};
    const walked w = walk_file(msi, starts, inside_options{});
    EXPECT_EQ(w.result, inside_result::ok);
    const std::string at = "payload@" + std::to_string(cab.offset);
    ASSERT_EQ(w.records.size(), 3u);
    EXPECT_EQ(w.records[0].route, std::vector<std::string>{at});
    EXPECT_EQ(w.records[0].depth, 0u);
    EXPECT_EQ(w.records[0].type, "CAB (Microsoft Cabinet)");
    EXPECT_EQ(w.records[1].route, (std::vector<std::string>{at, "Program Files/Fixture/numbers.txt"}));
    EXPECT_EQ(w.records[2].route, (std::vector<std::string>{at, "Program Files/Fixture/blob.bin"}));
    EXPECT_EQ(w.records[2].depth, 1u);
}

// A 7z member larger than the spill bound cannot be opened (it needs seeking) and says so; a
// ZIP as large is read as it streams; the walk goes on past both.
TEST(InsideCore, SpillBound) {
    const std::string zip = fixture("spill.zip");
    if (test::read_file(zip).empty()) GTEST_SKIP() << "7z or zip is not installed";
    const inside_start whole[] = {{start_kind::whole, 0, -1}};
    inside_options o;
    o.depth = 2;
    o.spill = 64 * 1024;
    const walked small = walk_file(zip, whole, o);
    ASSERT_EQ(small.records.size(), 5u);
    EXPECT_EQ(small.records[0].route, std::vector<std::string>{"random.7z"});
    EXPECT_EQ(small.records[1].kind, inside_kind::error);
    EXPECT_EQ(small.records[1].error, inside_error::too_large);
    EXPECT_EQ(small.records[1].route, std::vector<std::string>{"random.7z"});
    EXPECT_EQ(small.records[2].route, std::vector<std::string>{"stored.zip"});
    EXPECT_EQ(small.records[3].route, (std::vector<std::string>{"stored.zip", "random.bin"}));
    EXPECT_EQ(small.records[4].route, (std::vector<std::string>{"stored.zip", "secret.txt"}));

    o.spill = inside_options{}.spill;
    const walked held = walk_file(zip, whole, o);
    ASSERT_EQ(held.records.size(), 5u);
    EXPECT_EQ(held.records[1].route, (std::vector<std::string>{"random.7z", "random.bin"}));
}

// The C API: the public record of each kind, sizes refused, the callback ending the walk.
struct public_records {
    std::vector<std::string> lines;
    std::vector<std::int64_t> sizes;
    std::vector<int> levels;   // of the members' answers
    int stop_after = 1 << 30;
};

int collect(void* ctx, const tesmor_member* m) {
    auto& c = *static_cast<public_records*>(ctx);
    std::string line;
    for (std::size_t i = 0; i < m->route_length; ++i) line += (i ? " > " : "") + std::string(m->route[i]);
    line += " @" + std::to_string(m->depth) + ": ";
    if (m->kind == TESMOR_INSIDE_MEMBER) line += m->encrypted ? "encrypted" : m->match->type;
    if (m->kind == TESMOR_INSIDE_MEMBER && !m->encrypted) c.levels.push_back(m->match->confidence);
    else if (m->kind == TESMOR_INSIDE_ERROR) line += std::string("error ") + tesmor_strerror(m->error);
    else line += "limit " + std::to_string(m->limit);
    EXPECT_EQ(m->size, sizeof(tesmor_member));
    EXPECT_EQ(m->detail, nullptr) << "no detail was asked for";
    c.lines.push_back(line);
    c.sizes.push_back(m->member_size);
    return static_cast<int>(c.lines.size()) < c.stop_after;
}

TEST(InsideLibrary, RecordsThroughTheCApi) {
    const std::string zip = fixture("outer.zip");
    if (test::read_file(zip).empty()) GTEST_SKIP() << "outer.zip was not made";
    ASSERT_EQ(tesmor_inside_supported(), 1);
    tesmor_inside_options in{};
    in.size = sizeof in;
    in.depth = 2;
    public_records r;
    EXPECT_EQ(tesmor_inside_path(zip.c_str(), nullptr, &in, collect, &r), TESMOR_OK);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"app.7z @1: 7-ZIP", "app.7z > fixture.tar.xz @2: -- unknown --",
                                                  "readme.txt @1: -- unknown --"}));
    ASSERT_EQ(r.sizes.size(), 3u);
    EXPECT_EQ(r.sizes[1], static_cast<std::int64_t>(test::read_file(fixture("fixture.tar.xz")).size()));
    EXPECT_EQ(r.sizes[2], 8);
    EXPECT_EQ(r.levels, (std::vector<int>{TESMOR_CONFIDENCE_HIGH, TESMOR_CONFIDENCE_NONE, TESMOR_CONFIDENCE_NONE}));
    in.max_members = 1;
    public_records limited;
    EXPECT_EQ(tesmor_inside_path(zip.c_str(), nullptr, &in, collect, &limited), TESMOR_OK);
    EXPECT_EQ(limited.lines.back(), "app.7z > fixture.tar.xz @2: limit " + std::to_string(TESMOR_LIMIT_MEMBERS));
    public_records once;
    once.stop_after = 1;
    EXPECT_EQ(tesmor_inside_path(zip.c_str(), nullptr, nullptr, collect, &once), TESMOR_OK);
    EXPECT_EQ(once.lines.size(), 1u);
    const std::string encrypted = fixture("encrypted-names.7z");
    public_records locked;
    EXPECT_EQ(tesmor_inside_path(encrypted.c_str(), nullptr, nullptr, collect, &locked), TESMOR_OK);
    EXPECT_EQ(locked.lines, std::vector<std::string>{" @1: error encrypted archive"});

    tesmor_inside_options small{};
    small.size = offsetof(tesmor_inside_options, threads);
    EXPECT_EQ(tesmor_inside_path(zip.c_str(), nullptr, &small, collect, &r), TESMOR_E_INVALID);
    EXPECT_EQ(tesmor_inside_path(zip.c_str(), nullptr, nullptr, nullptr, &r), TESMOR_E_INVALID);
    EXPECT_EQ(tesmor_inside_path(INSIDE_FIXTURES, nullptr, nullptr, collect, &r), TESMOR_E_IS_DIRECTORY);
    EXPECT_EQ(tesmor_inside_path((fixture("missing")).c_str(), nullptr, nullptr, collect, &r), TESMOR_E_OPEN);
}

// A file's bytes in memory, counting the reads asked of them.
struct counted {
    std::vector<unsigned char> data;
    unsigned reads = 0;

    static long long read(void* ctx, std::uint64_t offset, void* buf, std::size_t n) {
        auto& c = *static_cast<counted*>(ctx);
        ++c.reads;
        if (offset >= c.data.size()) return 0;
        const std::size_t k = std::min<std::size_t>(n, c.data.size() - offset);
        std::memcpy(buf, c.data.data() + offset, k);
        return static_cast<long long>(k);
    }
};

// The walk hands out the file's own answer from the examination it starts from: asking for it
// costs no read (without a level) or only the confirmation's (with one), never identification
// again, and it is the answer the identify call gives, least confidence included. The reads
// are counted exactly: those of the identify call, and the walk's own beyond identification.
TEST(InsideLibrary, TheFileIsExaminedOnce) {
    counted file{test::read_file(fixture("outer.zip"))};
    if (file.data.empty()) GTEST_SKIP() << "outer.zip was not made";
    const auto size = static_cast<std::uint64_t>(file.data.size());
    tesmor_match no_level{};
    no_level.size = offsetof(tesmor_match, offset) + sizeof no_level.offset;
    ASSERT_EQ(tesmor_identify_reader_ex(size, counted::read, &file, nullptr, &no_level), TESMOR_OK);
    const unsigned identification = file.reads;
    tesmor_inside_options in{};
    in.size = sizeof in;
    public_records r;
    file.reads = 0;
    ASSERT_EQ(tesmor_inside_reader(size, counted::read, &file, "outer.zip", nullptr, &in, collect, &r), TESMOR_OK);
    const unsigned walk_alone = file.reads;
    ASSERT_GT(walk_alone, identification);
    const unsigned walk_own = walk_alone - identification;

    for (int least : {TESMOR_CONFIDENCE_NONE, TESMOR_CONFIDENCE_HIGH}) {
        SCOPED_TRACE(least);
        tesmor_options o{};
        o.size = sizeof o;
        o.min_confidence = least;
        tesmor_match alone{};
        alone.size = sizeof alone;
        file.reads = 0;
        ASSERT_EQ(tesmor_identify_reader_ex(size, counted::read, &file, &o, &alone), TESMOR_OK);
        const unsigned identify_alone = file.reads;

        tesmor_match answer{};
        answer.size = sizeof answer;
        in.answer = &answer;
        public_records both;
        file.reads = 0;
        ASSERT_EQ(tesmor_inside_reader(size, counted::read, &file, "outer.zip", &o, &in, collect, &both), TESMOR_OK);
        EXPECT_EQ(file.reads, identify_alone + walk_own);
        EXPECT_STREQ(answer.type, alone.type);
        EXPECT_EQ(answer.confidence, alone.confidence);
        EXPECT_EQ(answer.row, alone.row);
        EXPECT_EQ(both.lines, r.lines);
    }

    // An answer record of the first version wants no level: nothing is read for it.
    tesmor_match first{};
    first.size = offsetof(tesmor_match, offset) + sizeof first.offset;
    in.answer = &first;
    public_records plain;
    file.reads = 0;
    ASSERT_EQ(tesmor_inside_reader(size, counted::read, &file, "outer.zip", nullptr, &in, collect, &plain), TESMOR_OK);
    EXPECT_EQ(file.reads, walk_alone);
    EXPECT_STREQ(first.type, "ZIP");
    tesmor_match tiny{};
    tiny.size = 1;
    in.answer = &tiny;
    EXPECT_EQ(tesmor_inside_reader(size, counted::read, &file, "outer.zip", nullptr, &in, collect, &plain), TESMOR_E_INVALID);
}

TEST(InsideCore, SinkStopsTheWalk) {
    const std::string zip = fixture("outer.zip");
    if (test::read_file(zip).empty()) GTEST_SKIP() << "outer.zip was not made";
    const inside_start whole[] = {{start_kind::whole, 0, -1}};
    inside_options o;
    o.depth = 16;
    const walked w = walk_file(zip, whole, o, 2);
    EXPECT_EQ(w.result, inside_result::stopped);
    EXPECT_EQ(w.records.size(), 2u);
}

#endif

}  // namespace
