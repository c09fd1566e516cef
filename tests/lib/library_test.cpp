// The library through its public header alone: the three identify entry points agree and the
// reader is asked for exactly the ranges the answer needs, threads identify at once, errors
// come back as codes, and the database, entropy and converter calls answer as documented.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support.h"
#include "tesmor/tesmor.h"

#ifndef _WIN32
#include <pthread.h>
#endif

namespace fs = std::filesystem;
using test::bytes;

namespace {

using range = std::pair<std::uint64_t, std::uint64_t>;   // [first, second)

// A record the library fills, zeroed and with its size set, as the header asks.
template <class Record>
Record sized() {
    // The braces matter: fields a refused call leaves alone read back as zero or null, which is
    // how a test can check that small.type is still nullptr after TESMOR_E_INVALID.
    Record r{};
    r.size = sizeof r;
    return r;
}

// The context record_read works on: the bytes to serve, a log of what was asked, and a switch that
// makes reads fail. Tests make a new one for each call they measure, since the log is never
// cleared.
struct recording_reader {
    // Borrowed, not copied: the bytes must outlive the reader.
    const bytes* data;
    // One entry for each call, in call order and unmerged, so two adjoining reads stay two ranges
    // and a comparison with an expected list checks the order and the split as well.
    std::vector<range> asked;
    bool fail = false;
};

// The range is logged before the read is tried, so a failing call is recorded too, and with the
// length asked for rather than the length delivered.
long long record_read(void* ctx, std::uint64_t offset, void* buf, size_t len) {
    auto* r = static_cast<recording_reader*>(ctx);
    r->asked.emplace_back(offset, offset + len);
    if (r->fail) return -1;
    return test::memory_read_at(const_cast<bytes*>(r->data), offset, buf, len);
}

// The files to identify: the real archives the tests make, and edge cases of size and kind.
std::vector<std::string> sample_files() {
    // The fixtures come first in sorted order, then five made files. A directory is iterated in no
    // set order, so without the sort a failure could not be matched to the same position from run
    // to run.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(TESMOR_FIXTURES)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    // The two MZ files sit on either side of the 512-byte limit in expected_ranges: 600 bytes is
    // over it and takes the executable's path, while exactly 512 is not and is read like any other
    // file.
    bytes mz(600, 'x');
    mz[0] = 'M', mz[1] = 'Z';
    bytes small_mz(mz.begin(), mz.begin() + 512);
    // Blanks match no header row here, so the answer has to come from the end: the mark fills
    // bytes 296 to 299, inside the last six bytes, 294 to 300, that the tail tables are given.
    bytes dwc(300, ' ');
    dwc[296] = 0, dwc[297] = 'D', dwc[298] = 'W', dwc[299] = 'C';
    // Empty files expect no read at all, and one of five bytes expects {0, 5} alone, being one
    // byte short of the six a tail read needs.
    files.push_back(test::write_file("empty", {}));
    files.push_back(test::write_file("five", {'R', 'K', 'R', 'K', 'R'}));
    files.push_back(test::write_file("mz-600", mz));
    files.push_back(test::write_file("mz-512", small_mz));
    files.push_back(test::write_file("tail.dwc", dwc));
    return files;
}

// Confidence is left out on purpose, so records with and without that field can be compared, and
// tests that care about it check it on its own. The four strings must not be null, so pass only
// records that a successful call has filled.
bool same(const tesmor_match& a, const tesmor_match& b) {
    return std::strcmp(a.type, b.type) == 0 && std::strcmp(a.extension, b.extension) == 0 &&
           std::strcmp(a.credit, b.credit) == 0 && std::strcmp(a.mime, b.mime) == 0 && a.table == b.table &&
           a.row == b.row && a.offset == b.offset;
}

// What the header promises the reader is asked for.
std::vector<range> expected_ranges(const bytes& d, const tesmor_match& m, unsigned flags) {
    // The answer m is an input because the reads depend on it: the tail is wanted only when no
    // header row matched. The flags matter because TESMOR_FORCE_SFX sends a file that is not MZ
    // down the executable's path.
    const std::uint64_t size = d.size();
    const bool mz = size >= 2 && d[0] == 'M' && d[1] == 'Z';
    // The window comes in two adjoining reads, cut at 265 and capped at 204800 bytes: the 600-byte
    // MZ file gives {0, 265} and {265, 600}. No tail range follows on this path, whatever the
    // answer.
    if (size > 512 && (mz || (flags & TESMOR_FORCE_SFX))) return {{0, 265}, {265, std::min<std::uint64_t>(size, 204800)}};
    std::vector<range> r;
    if (size > 0) r.emplace_back(0, std::min<std::uint64_t>(size, 265));
    // For the 300-byte tail.dwc this adds {294, 300} after {0, 265}. The two may overlap in a
    // short file: one of 100 bytes gives {0, 100} and {94, 100}.
    if (m.table != TESMOR_TABLE_HEADER && size >= 6) r.emplace_back(size - 6, size);
    return r;
}

// What the header allows confirming an answer to read beyond identification's ranges.
constexpr std::size_t confirm_reads = 10, confirm_bytes = 67267;

// Each sample goes through the three entry points with both flag values. The reader's log is then
// cut in two: a prefix that must equal expected_ranges exactly, and a rest that is held only to
// limits on count and bytes.
TEST(Library, PathBufferAndReaderAgreeAndTheReaderIsAskedOnlyWhatIsNeeded) {
    for (const std::string& path : sample_files()) {
        const bytes d = test::read_file(path);
        for (unsigned flags : {0u, unsigned{TESMOR_FORCE_SFX}}) {
            // The later records copy the first while it is still blank, so all three start zeroed
            // with their size set.
            tesmor_match by_path = sized<tesmor_match>(), by_buffer = by_path, by_reader = by_path;
            ASSERT_EQ(tesmor_identify_path(test::native_path(path).c_str(), flags, &by_path), TESMOR_OK) << path;
            ASSERT_EQ(tesmor_identify_buffer(d.data(), d.size(), flags, &by_buffer), TESMOR_OK) << path;
            recording_reader r{&d, {}};
            ASSERT_EQ(tesmor_identify_reader(d.size(), record_read, &r, flags, &by_reader), TESMOR_OK) << path;
            EXPECT_TRUE(same(by_path, by_buffer)) << path << ": " << by_path.type << " / " << by_buffer.type;
            EXPECT_TRUE(same(by_path, by_reader)) << path << ": " << by_path.type << " / " << by_reader.type;
            EXPECT_EQ(by_path.confidence, by_reader.confidence) << path;
            EXPECT_EQ(by_path.confidence, by_buffer.confidence) << path;
            // The two fields have to agree on whether there is an answer: no level without a
            // table, and no table without a level.
            EXPECT_EQ(by_reader.confidence == TESMOR_CONFIDENCE_NONE, by_reader.table == TESMOR_TABLE_NONE) << path;

            // Identification's ranges, then those that confirm its answer, within the header's budget.
            const std::vector<range> identifying = expected_ranges(d, by_reader, flags);
            // This has to stop the test rather than just report, because the next statements step
            // identifying.size() entries into the log and would run past its end if it were
            // shorter.
            ASSERT_GE(r.asked.size(), identifying.size()) << path;
            EXPECT_EQ(std::vector<range>(r.asked.begin(), r.asked.begin() + static_cast<std::ptrdiff_t>(identifying.size())),
                      identifying) << path << " flags " << flags;
            // Whatever was asked after identification finished. An empty list is fine: a
            // confirming read is allowed, not required.
            const std::vector<range> confirming(r.asked.begin() + static_cast<std::ptrdiff_t>(identifying.size()), r.asked.end());
            std::uint64_t bytes_asked = 0;
            for (const range& c : confirming) {
                EXPECT_LE(c.second, d.size()) << path << ": a read past the file";
                // Lengths are simply added up, so a range read twice counts twice towards the
                // limit.
                bytes_asked += c.second - c.first;
            }
            EXPECT_LE(confirming.size(), confirm_reads) << path;
            EXPECT_LE(bytes_asked, confirm_bytes) << path;

            // A record without room for the level (a caller built against the first header) is
            // not confirmed, and costs identification's ranges alone.
            tesmor_match first = sized<tesmor_match>();
            // The size field is how a caller says which fields it has; ending it where confidence
            // begins declares a record without that field, though the memory behind it is there.
            first.size = offsetof(tesmor_match, confidence);
            recording_reader plain{&d, {}};
            ASSERT_EQ(tesmor_identify_reader(d.size(), record_read, &plain, flags, &first), TESMOR_OK) << path;
            // Here the whole log is compared, not a prefix: one extra read would fail the test.
            EXPECT_EQ(plain.asked, identifying) << path << " flags " << flags;
        }
    }
}

// The level the file's structure gives, and a minimum that turns a weaker answer into the
// unknown result exactly; a record too short for the level still gets the minimum applied.
TEST(Library, ConfidenceAndTheLeastAskedFor) {
    const bytes zip = test::read_file(std::string(TESMOR_FIXTURES) + "/zip.zip");
    if (zip.empty()) GTEST_SKIP() << "no zip here";
    // A hundred blanks behind the four bytes of a ZIP header: enough for the table's row to match,
    // with no archive structure to back it up. The type is therefore ZIP, but at the lowest level.
    bytes junk(100, ' ');
    junk[0] = 'P', junk[1] = 'K', junk[2] = 3, junk[3] = 4;
    tesmor_match m = sized<tesmor_match>();
    ASSERT_EQ(tesmor_identify_buffer(zip.data(), zip.size(), 0, &m), TESMOR_OK);
    EXPECT_EQ(m.confidence, TESMOR_CONFIDENCE_HIGH);
    ASSERT_EQ(tesmor_identify_buffer(junk.data(), junk.size(), 0, &m), TESMOR_OK);
    EXPECT_STREQ(m.type, "ZIP");
    EXPECT_EQ(m.confidence, TESMOR_CONFIDENCE_LOW);
    ASSERT_EQ(tesmor_identify_buffer("nothing", 7, 0, &m), TESMOR_OK);
    EXPECT_EQ(m.confidence, TESMOR_CONFIDENCE_NONE);
    // A copy of the full unknown answer, kept because m is reused below. It is what a rejected
    // weak answer must equal, field by field.
    tesmor_match unknown = m;

    tesmor_options o{};
    o.size = sizeof o;
    // The levels rise from 0 to 3, so they can be compared as numbers. The real archive passes at
    // each of them; the junk, at level 1, is still answered for minimums 0 and 1 and becomes
    // unknown for 2 and 3.
    for (int least : {TESMOR_CONFIDENCE_NONE, TESMOR_CONFIDENCE_LOW, TESMOR_CONFIDENCE_MEDIUM, TESMOR_CONFIDENCE_HIGH}) {
        o.min_confidence = least;
        tesmor_match real = sized<tesmor_match>(), weak = real;
        ASSERT_EQ(tesmor_identify_buffer_ex(zip.data(), zip.size(), &o, &real), TESMOR_OK);
        ASSERT_EQ(tesmor_identify_buffer_ex(junk.data(), junk.size(), &o, &weak), TESMOR_OK);
        EXPECT_STREQ(real.type, "ZIP") << least;
        EXPECT_TRUE(least <= TESMOR_CONFIDENCE_LOW ? weak.table == TESMOR_TABLE_HEADER : same(weak, unknown)) << least;
        // The comparison with unknown does not look at the level, so it is checked separately.
        if (least > TESMOR_CONFIDENCE_LOW) {
            EXPECT_EQ(weak.confidence, TESMOR_CONFIDENCE_NONE);
        }
        // This record cannot show the level, so its table tells whether the minimum was applied:
        // header for 0 and 1, none for 2 and 3.
        tesmor_match short_record = sized<tesmor_match>();
        short_record.size = offsetof(tesmor_match, confidence);
        ASSERT_EQ(tesmor_identify_buffer_ex(junk.data(), junk.size(), &o, &short_record), TESMOR_OK);
        EXPECT_EQ(short_record.table, least <= TESMOR_CONFIDENCE_LOW ? TESMOR_TABLE_HEADER : TESMOR_TABLE_NONE) << least;
    }
    // One below the lowest level and one above the highest. They are refused, not clamped to the
    // nearest level.
    for (int bad : {-1, TESMOR_CONFIDENCE_HIGH + 1}) {
        o.min_confidence = bad;
        EXPECT_EQ(tesmor_identify_buffer_ex(zip.data(), zip.size(), &o, &m), TESMOR_E_INVALID) << bad;
    }
    // Options of the first version end before the minimum: it reads as 0 there.
    o.min_confidence = TESMOR_CONFIDENCE_HIGH;
    // The field still holds HIGH but now lies outside the declared size. Were it read all the
    // same, the junk would come back as unknown instead of ZIP.
    o.size = offsetof(tesmor_options, min_confidence);
    ASSERT_EQ(tesmor_identify_buffer_ex(junk.data(), junk.size(), &o, &m), TESMOR_OK);
    EXPECT_STREQ(m.type, "ZIP");
}

TEST(Library, AnswersCarryTheirTableRowOffsetAndMime) {
    const bytes zip = test::read_file(std::string(TESMOR_FIXTURES) + "/zip.zip");
    if (zip.empty()) GTEST_SKIP() << "no zip here";
    tesmor_match m{};
    m.size = sizeof m;
    ASSERT_EQ(tesmor_identify_buffer(zip.data(), zip.size(), 0, &m), TESMOR_OK);
    EXPECT_STREQ(m.type, "ZIP");
    EXPECT_STREQ(m.mime, "application/zip");
    EXPECT_EQ(m.table, TESMOR_TABLE_HEADER);
    // Rows are numbered from 1 within their table, which leaves 0 free to mean that no row
    // answered, as checked below.
    EXPECT_EQ(m.row, 1);
    ASSERT_EQ(tesmor_identify_buffer("nothing", 7, 0, &m), TESMOR_OK);
    EXPECT_STREQ(m.type, "-- unknown --");
    EXPECT_STREQ(m.extension, "");
    EXPECT_STREQ(m.mime, "application/octet-stream");
    EXPECT_EQ(m.table, TESMOR_TABLE_NONE);
    EXPECT_EQ(m.row, 0);
    EXPECT_EQ(m.offset, 0u);
}

// The names every front end prints come from the library, values outside the lists giving null.
TEST(Library, LevelsAndTablesAreNamedOnce) {
    const struct {
        int value;
        const char* level;
        const char* table;
    } cases[] = {{0, "none", "none"}, {1, "low", "sfx"}, {2, "medium", "header"}, {3, "high", "tail"},
                 {4, nullptr, nullptr}, {-1, nullptr, nullptr}};
    // Each number is looked up in both lists, levels and tables, which happen to cover the same 0
    // to 3; 4 and -1 are the first values outside on either side. Null is compared first, and the
    // texts only when both sides have one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const char* level = tesmor_confidence_name(c.value);
        const char* table = tesmor_table_name(c.value);
        EXPECT_EQ(level == nullptr, c.level == nullptr);
        EXPECT_EQ(table == nullptr, c.table == nullptr);
        if (level && c.level) {
            EXPECT_STREQ(level, c.level);
        }
        if (table && c.table) {
            EXPECT_STREQ(table, c.table);
        }
    }
}

// The answers are first taken on one thread, then eight threads repeat the same files twenty times
// over, so that any state shared between calls would show up as a different answer.
TEST(Library, ManyThreadsIdentifyAtOnceWithTheSameAnswers) {
    const std::vector<std::string> files = sample_files();
    std::vector<tesmor_match> alone(files.size(), sized<tesmor_match>());
    for (std::size_t i = 0; i < files.size(); ++i)
        ASSERT_EQ(tesmor_identify_path(test::native_path(files[i]).c_str(), 0, &alone[i]), TESMOR_OK);
    // One counter for each thread, written by that thread alone, so no lock is needed. The threads
    // only count; the assertions are made on the main thread after the join.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (std::size_t i = 0; i < files.size(); ++i) {
                    // Each thread starts at a different file and wraps round: with 10 files,
                    // thread 3 goes 3, 4, ... 9, 0, 1, 2. At any moment the threads tend to be at
                    // different files rather than all at the same one.
                    const std::size_t k = (i + static_cast<std::size_t>(t)) % files.size();
                    tesmor_match m{};
                    m.size = sizeof m;
                    if (tesmor_identify_path(test::native_path(files[k]).c_str(), 0, &m) != TESMOR_OK || !same(m, alone[k]))
                        ++mismatches[static_cast<std::size_t>(t)];
                }
        });
    // The lambdas hold references to files, alone and mismatches, so the threads must end before
    // those are read or go out of scope.
    for (std::thread& t : threads) t.join();
    for (int n : mismatches) EXPECT_EQ(n, 0);
}

TEST(Library, ErrorsAreCodesAndLeaveTheAnswerAlone) {
    tesmor_match m{};
    m.size = sizeof m;
    // A marker no answer could contain. It is checked after three separate failures (a missing
    // file, a directory and a failed read) to show that none of them wrote to the record.
    m.type = "untouched";
    EXPECT_EQ(tesmor_identify_path(test::native_path(test::temp_dir() + "/does-not-exist").c_str(), 0, &m), TESMOR_E_OPEN);
    EXPECT_EQ(tesmor_identify_path(test::native_path(test::temp_dir()).c_str(), 0, &m), TESMOR_E_IS_DIRECTORY);
    const bytes d(1000, 'a');
    // The third value is the fail switch: the reader logs the request and then returns -1, which
    // must come back as TESMOR_E_READ.
    recording_reader failing{&d, {}, true};
    EXPECT_EQ(tesmor_identify_reader(d.size(), record_read, &failing, 0, &m), TESMOR_E_READ);
    EXPECT_STREQ(m.type, "untouched");

    EXPECT_EQ(tesmor_identify_path(nullptr, 0, &m), TESMOR_E_INVALID);
    EXPECT_EQ(tesmor_identify_path("x", 0, nullptr), TESMOR_E_INVALID);
    EXPECT_EQ(tesmor_identify_buffer(nullptr, 5, 0, &m), TESMOR_E_INVALID);
    EXPECT_EQ(tesmor_identify_buffer(nullptr, 0, 0, &m), TESMOR_OK);   // no bytes is an empty file
    EXPECT_EQ(tesmor_identify_reader(10, nullptr, nullptr, 0, &m), TESMOR_E_INVALID);
    // The same failing reader is given, so TESMOR_E_INVALID instead of TESMOR_E_READ shows that
    // the size is what got the call refused.
    EXPECT_EQ(tesmor_identify_reader(UINT64_MAX, record_read, &failing, 0, &m), TESMOR_E_INVALID);
    tesmor_row row{};
    row.size = sizeof row;
    // Indices run from 0, so the count itself is the first one outside.
    EXPECT_EQ(tesmor_row_get(tesmor_row_count(), &row), TESMOR_E_INVALID);

    // Codes run downwards from TESMOR_OK to TESMOR_E_INTERNAL, and each needs a text of its own.
    // The one gap is -7, a number that stays unused; a code added below TESMOR_E_INTERNAL would
    // not be covered until this bound moves.
    for (int code = TESMOR_OK; code >= TESMOR_E_INTERNAL; --code)
        if (code != -7) {
            EXPECT_STRNE(tesmor_strerror(code), "unknown error") << code;
        }
    EXPECT_STREQ(tesmor_strerror(-7), "unknown error") << "no longer given";
    EXPECT_STREQ(tesmor_strerror(1), "unknown error");
    EXPECT_STREQ(tesmor_strerror(TESMOR_E_OPEN), "cannot open");
}

static_assert(TESMOR_E_MAP == TESMOR_E_READ, "the old name stays, for the one code a failed read has");

// A caller built against a later header: its record is longer, and the library fills only
// what it knows. One built against this header: nothing past its record is written.
template <class Record>
struct longer {
    // Must come first: the library gets the address of this member, and the bytes of later, which
    // need no alignment, follow directly after it.
    Record known;
    unsigned char later[16];
};

// Each record type is filled with 0xEE and handed over with a stated size; any of the 16 bytes
// behind it that changed would lower the count. The match record is tried twice, once claiming the
// extra bytes and once not.
TEST(Library, RecordsGrowWithoutBreakingCallers) {
    const bytes zip = test::read_file(std::string(TESMOR_FIXTURES) + "/zip.zip");
    if (zip.empty()) GTEST_SKIP() << "no zip here";
    const std::string path = test::native_path(std::string(TESMOR_FIXTURES) + "/zip.zip");

    longer<tesmor_match> m;
    std::memset(&m, 0xEE, sizeof m);
    // Set after the fill, which would otherwise leave 0xEEEE... as the size. Here it takes in the
    // extra bytes, as a caller with a longer record would declare it.
    m.known.size = sizeof m;
    ASSERT_EQ(tesmor_identify_buffer(zip.data(), zip.size(), 0, &m.known), TESMOR_OK);
    EXPECT_STREQ(m.known.type, "ZIP");
    EXPECT_EQ(m.known.offset, 0u);
    EXPECT_EQ(std::count(m.later, m.later + sizeof m.later, 0xEE), 16) << "fields it does not know are the caller's";
    // The same memory now declares the known size only, so the 16 bytes go from being unknown
    // fields to being out of bounds.
    m.known.size = sizeof m.known;
    ASSERT_EQ(tesmor_identify_path(path.c_str(), 0, &m.known), TESMOR_OK);
    EXPECT_EQ(std::count(m.later, m.later + sizeof m.later, 0xEE), 16) << "nothing past the size is written";

    longer<tesmor_row> r;
    std::memset(&r, 0xEE, sizeof r);
    r.known.size = sizeof r.known;
    ASSERT_EQ(tesmor_row_get(0, &r.known), TESMOR_OK);
    // Row 0 is the four-byte ZIP SFX row, so a length of 4 shows that the record was really filled
    // and the check on later is not passing on an untouched one.
    EXPECT_EQ(r.known.length, 4u);
    EXPECT_EQ(std::count(r.later, r.later + sizeof r.later, 0xEE), 16);

    longer<tesmor_entropy> e;
    std::memset(&e, 0xEE, sizeof e);
    e.known.size = sizeof e.known;
    ASSERT_EQ(tesmor_entropy_path(path.c_str(), 0, 0, nullptr, nullptr, &e.known), TESMOR_OK);
    EXPECT_EQ(e.known.length, zip.size());
    EXPECT_EQ(std::count(e.later, e.later + sizeof e.later, 0xEE), 16);

    longer<tesmor_carve_hit> h;
    std::memset(&h, 0xEE, sizeof h);
    h.known.size = sizeof h.known;
    ASSERT_EQ(tesmor_carve_search(path.c_str(), 0, 0, &h.known), TESMOR_OK);
    EXPECT_EQ(h.known.kind, 1);
    EXPECT_EQ(std::count(h.later, h.later + sizeof h.later, 0xEE), 16);

    // A record shorter than the first version, or not sized at all, is refused untouched.
    tesmor_match small = sized<tesmor_match>();
    // Cuts the record before offset, a field of the first version. Compare the cut before
    // confidence in the tests above, which is accepted because that field was added later.
    small.size = offsetof(tesmor_match, offset);
    EXPECT_EQ(tesmor_identify_buffer(zip.data(), zip.size(), 0, &small), TESMOR_E_INVALID);
    EXPECT_EQ(small.type, nullptr);
    // Zeroed with no size set, so the size reads as 0. The row, entropy and converter calls must
    // each refuse it.
    tesmor_row unsized{};
    EXPECT_EQ(tesmor_row_get(0, &unsized), TESMOR_E_INVALID);
    tesmor_entropy no_size{};
    EXPECT_EQ(tesmor_entropy_buffer(zip.data(), zip.size(), &no_size), TESMOR_E_INVALID);
    tesmor_carve_hit no_hit{};
    EXPECT_EQ(tesmor_carve_overlay(path.c_str(), &no_hit), TESMOR_E_INVALID);
}

// The same identification is asked for in two ways, with separate arguments and through an options
// record, and must give the same answer for each flag and sample. After that each option is tried
// at its limits.
TEST(Library, OptionsCarryFlagsRowsAndAWorkBuffer) {
    const std::vector<std::string> files = sample_files();
    tesmor_signatures* mine = nullptr;
    ASSERT_EQ(tesmor_signatures_new(&mine), TESMOR_OK);
    // The bytes are "five" in ASCII, the text identified below, which no built-in row matches.
    const char row[] = "header\t0\t66 69 76 65\tFive\tFIV\tme\tapplication/x-five\n";
    ASSERT_EQ(tesmor_signatures_parse(mine, "mine.sig", row, sizeof row - 1, nullptr, nullptr), TESMOR_OK);
    const std::size_t need = tesmor_work_size(nullptr);
    // The buffer has to hold at least the 204800-byte window that expected_ranges allows for an
    // executable.
    EXPECT_GE(need, 204800u);
    // The element type gives the strictest ordinary alignment. The division rounds down, so the
    // added elements cover the remainder as well as the one byte the start is moved by further
    // down.
    std::vector<std::max_align_t> work(need / sizeof(std::max_align_t) + 2);
    for (unsigned flags : {0u, unsigned{TESMOR_FORCE_SFX}, unsigned{TESMOR_DEEP}}) {
        tesmor_options o{};
        o.size = sizeof o;
        o.flags = flags;
        o.extra = mine;
        o.work = work.data();
        o.work_size = need;
        for (const std::string& f : files) {
            const std::string path = test::native_path(f);
            tesmor_match with = sized<tesmor_match>(), ex = with;
            ASSERT_EQ(tesmor_identify_path_with(path.c_str(), flags, mine, &with), TESMOR_OK) << f;
            ASSERT_EQ(tesmor_identify_path_ex(path.c_str(), &o, &ex), TESMOR_OK) << f;
            EXPECT_TRUE(same(with, ex)) << f << ": " << with.type << " / " << ex.type;
        }
    }
    tesmor_match m = sized<tesmor_match>();
    ASSERT_EQ(tesmor_identify_buffer_ex("five", 4, nullptr, &m), TESMOR_OK);
    EXPECT_STREQ(m.type, "-- unknown --") << "no options: no rows of one's own";

    tesmor_options o{};
    o.size = sizeof o;
    o.extra = mine;
    ASSERT_EQ(tesmor_identify_buffer_ex("five", 4, &o, &m), TESMOR_OK);
    EXPECT_STREQ(m.type, "Five");
    o.work = work.data();
    // One byte under the size the library asked for is an error; it does not quietly fall back to
    // memory of its own.
    o.work_size = need - 1;
    EXPECT_EQ(tesmor_identify_buffer_ex("five", 4, &o, &m), TESMOR_E_INVALID) << "a work buffer too small";
    // Moves the start off its alignment while work_size stays the full need; the spare elements of
    // the vector keep the end in bounds.
    o.work = reinterpret_cast<unsigned char*>(work.data()) + 1;
    o.work_size = need;
    ASSERT_EQ(tesmor_identify_buffer_ex("five", 4, &o, &m), TESMOR_OK) << "any alignment";
    EXPECT_STREQ(m.type, "Five");
    // work_size belongs to the first version of the options, so a size that stops before it is
    // refused, unlike the cut before min_confidence, which is read as an older caller.
    o.size = offsetof(tesmor_options, work_size);
    o.work = nullptr;
    EXPECT_EQ(tesmor_identify_buffer_ex("five", 4, &o, &m), TESMOR_E_INVALID) << "options shorter than the first version";
    // The options only point at the set, so it is freed after the last call that uses them.
    tesmor_signatures_free(mine);
}

#ifndef _WIN32
// With a work buffer of its own, identification runs on a thread whose stack is far smaller
// than the buffer: the deep search of an executable through all of its bytes included.
TEST(Library, AWorkBufferIdentifiesOnASmallStack) {
    const bytes zip = test::read_file(std::string(TESMOR_FIXTURES) + "/zip.zip");
    if (zip.empty()) GTEST_SKIP() << "no zip here";
    // The archive starts at 300 * 1024 = 307200, beyond the 204800-byte window, so only the search
    // through the whole file that TESMOR_DEEP asks for can reach it.
    bytes exe(300 * 1024 + zip.size(), 'x');
    exe[0] = 'M', exe[1] = 'Z';
    std::copy(zip.begin(), zip.end(), exe.begin() + 300 * 1024);
    const std::string path = test::native_path(test::write_file("zip-past-the-window.exe", exe));
    tesmor_match expected = sized<tesmor_match>();
    // The answer to match, taken on the ordinary stack and without a work buffer. Its table and
    // offset are asserted so that the threaded run is known to cover the deep search.
    ASSERT_EQ(tesmor_identify_path(path.c_str(), TESMOR_DEEP, &expected), TESMOR_OK);
    ASSERT_EQ(expected.table, TESMOR_TABLE_SFX);
    ASSERT_EQ(expected.offset, 300u * 1024);

    // Everything the thread reads and writes, passed as its one argument. The work buffer is a
    // vector, so its bytes are on the heap and take nothing from the small stack.
    struct job {
        const std::string* path;
        std::vector<std::max_align_t> work;
        tesmor_match m;
        int rc;
    } j{&path, std::vector<std::max_align_t>(tesmor_work_size(nullptr) / sizeof(std::max_align_t) + 1), sized<tesmor_match>(), -1};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 64 KiB is less than a third of the 204800-byte window, so a window kept on the stack would
    // overflow it.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr,
                             [](void* p) -> void* {
                                 job& j = *static_cast<job*>(p);
                                 tesmor_options o{};
                                 o.size = sizeof o;
                                 o.flags = TESMOR_DEEP;
                                 o.work = j.work.data();
                                 // The whole vector is offered rather than the exact need; its
                                 // extra element makes up for the rounded-down division, so this
                                 // is never too little.
                                 o.work_size = j.work.size() * sizeof(std::max_align_t);
                                 j.rc = tesmor_identify_path_ex(j.path->c_str(), &o, &j.m);
                                 return nullptr;
                             },
                             &j),
              0);
    // The result fields of j belong to the thread until it has ended, and j lives in this
    // function, so the join comes before any look at them.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(j.rc, TESMOR_OK);
    EXPECT_TRUE(same(j.m, expected)) << j.m.type << " / " << expected.type;
}
#endif

// Compares what the analysis found, leaving out the size field. The family may be null, when
// nothing was recognised, so its presence is compared before its text. The unpack and silent
// pointers are compared as addresses: equal text at another address counts as different.
bool same_detail(const tesmor_detail& a, const tesmor_detail& b) {
    if ((a.family == nullptr) != (b.family == nullptr) || (a.family && std::strcmp(a.family, b.family) != 0)) return false;
    if (std::strcmp(a.version, b.version) != 0 || a.fact_count != b.fact_count || a.has_payload != b.has_payload ||
        a.payload_offset != b.payload_offset || a.payload_size != b.payload_size || a.unpack != b.unpack || a.silent != b.silent)
        return false;
    // The counts were found equal above, so one index is valid for both lists. The order of the
    // facts matters too.
    for (unsigned i = 0; i < a.fact_count; ++i)
        if (std::strcmp(a.facts[i].key, b.facts[i].key) != 0 || std::strcmp(a.facts[i].value, b.facts[i].value) != 0) return false;
    return true;
}

// What built a file comes the same through the three entry points, with or without a work
// buffer, and leaves the answer of the tables as it is.
TEST(Library, DetailOfAnInstallerThroughEveryEntryPoint) {
    const std::string path = test::native_path(std::string(TESMOR_FIXTURES) + "/installer.exe");
    const bytes data = test::read_file(std::string(TESMOR_FIXTURES) + "/installer.exe");
    if (data.empty()) GTEST_SKIP() << "installer.exe was not made: makensis is not installed";
    tesmor_match plain = sized<tesmor_match>();
    ASSERT_EQ(tesmor_identify_path(path.c_str(), 0, &plain), TESMOR_OK);

    tesmor_detail d = sized<tesmor_detail>();
    tesmor_options o = sized<tesmor_options>();
    // Setting this pointer is what asks for the analysis. The record is the caller's and must stay
    // alive through each call made with these options.
    o.detail = &d;
    tesmor_match m = sized<tesmor_match>();
    ASSERT_EQ(tesmor_identify_path_ex(path.c_str(), &o, &m), TESMOR_OK);
    EXPECT_TRUE(same(m, plain));
    ASSERT_NE(d.family, nullptr);
    EXPECT_STREQ(d.family, "nsis");
    EXPECT_STREQ(d.version, "3.08");
    ASSERT_GE(d.fact_count, 1u);
    EXPECT_STREQ(d.facts[0].key, "compressor");
    EXPECT_STREQ(d.facts[0].value, "zlib");
    ASSERT_TRUE(d.has_payload);
    // Offset and size must meet the end of the file exactly, so an error in either one shows.
    EXPECT_EQ(d.payload_offset + static_cast<std::uint64_t>(d.payload_size), data.size()) << "NSIS data runs to the end";
    EXPECT_STREQ(d.unpack, "7z x FILE -oDIR");
    EXPECT_STREQ(d.silent, "/S");

    // One record for each way of asking, so that each is compared with d on its own and no result
    // can be left over from another call.
    tesmor_detail from_buffer = sized<tesmor_detail>(), from_reader = from_buffer, with_work = from_buffer;
    o.detail = &from_buffer;
    ASSERT_EQ(tesmor_identify_buffer_ex(data.data(), data.size(), &o, &m), TESMOR_OK);
    EXPECT_TRUE(same_detail(d, from_buffer));
    recording_reader r{&data, {}};
    o.detail = &from_reader;
    ASSERT_EQ(tesmor_identify_reader_ex(data.size(), record_read, &r, &o, &m), TESMOR_OK);
    EXPECT_TRUE(same_detail(d, from_reader));

    o.detail = &with_work;
    // Asked after detail is set, because the size depends on the options: the analysis needs room
    // on top of what identification takes.
    const std::size_t need = tesmor_work_size(&o);
    EXPECT_GT(need, tesmor_work_size(nullptr)) << "the analysis's work counts";
    std::vector<std::max_align_t> work(need / sizeof(std::max_align_t) + 2);
    o.work = work.data();
    o.work_size = need;
    ASSERT_EQ(tesmor_identify_path_ex(path.c_str(), &o, &m), TESMOR_OK);
    EXPECT_TRUE(same_detail(d, with_work));
    // Cleared before the second run; otherwise the details of the first would still be there and
    // the comparison would pass even if nothing had been written.
    with_work = sized<tesmor_detail>();
    o.work = reinterpret_cast<unsigned char*>(work.data()) + 1;   // any alignment will do
    ASSERT_EQ(tesmor_identify_path_ex(path.c_str(), &o, &m), TESMOR_OK);
    EXPECT_TRUE(same_detail(d, with_work));
    // The size that is enough without options is too small once detail is set, and the call fails
    // instead of leaving the analysis out.
    o.work_size = tesmor_work_size(nullptr);
    EXPECT_EQ(tesmor_identify_path_ex(path.c_str(), &o, &m), TESMOR_E_INVALID) << "room for identification alone";

    // No family: everything empty, and a record shorter than its first version refused.
    o = sized<tesmor_options>();
    tesmor_detail none = sized<tesmor_detail>();
    o.detail = &none;
    ASSERT_EQ(tesmor_identify_buffer_ex("text, not an installer", 22, &o, &m), TESMOR_OK);
    EXPECT_EQ(none.family, nullptr);
    EXPECT_EQ(none.fact_count, 0u);
    EXPECT_FALSE(none.has_payload);
    EXPECT_EQ(none.unpack, nullptr);
    // Cuts the record before silent, one of the fields it had from the start.
    none.size = offsetof(tesmor_detail, silent);
    EXPECT_EQ(tesmor_identify_buffer_ex("x", 1, &o, &m), TESMOR_E_INVALID);
}

TEST(Library, FamiliesOfTheVocabulary) {
    std::vector<std::string> names;
    tesmor_family f = sized<tesmor_family>();
    // There is no count to ask for: the index goes up until the library refuses it, which also
    // ends the list.
    for (std::size_t i = 0; tesmor_family_get(i, &f) == TESMOR_OK; ++i) {
        names.push_back(f.name);
        EXPECT_GT(std::strlen(f.description), 0u) << f.name;
        if (f.unpack) {
            // A family may have no unpack command, but where there is one it must hold the word
            // FILE, the place for the name of the file.
            EXPECT_NE(std::string(f.unpack).find("FILE"), std::string::npos) << f.name;
        }
    }
    // Compared as a whole and in order, so a family added, renamed or moved in the library has to
    // be changed at the same place here.
    const std::vector<std::string> vocabulary = {"nsis", "inno", "msi", "msm", "wix-burn", "installshield", "squirrel",
                                                 "msix", "appx", "upx", "pyinstaller", "7z-sfx", "rar-sfx", "zip-sfx",
                                                 "cab-sfx", "makeself", "appimage", "deb", "rpm", "jar", "apk", "nupkg",
                                                 "vsix", "whl", "aspack", "fsg", "mew", "petite", "pespin", "upack",
                                                 "wwpack32", "yoda-crypter", "yoda-protector", "mpress", "pecompact",
                                                 "nspack", "kkrunchy", "themida", "vmprotect", "enigma", "autoit",
                                                 "obsidium", "confuserex", "dotnet-reactor", "py2exe", "nuitka", "pkg",
                                                 "electron", "dotnet-bundle"};
    EXPECT_EQ(names, vocabulary);
    f.size = offsetof(tesmor_family, silent);
    EXPECT_EQ(tesmor_family_get(0, &f), TESMOR_E_INVALID);
}

// The library that is loaded tells the version the build read from the header, in both forms.
TEST(Library, VersionIsTheProjects) {
    // The expected text comes from the build as a macro, not from the library, so a stale library
    // at run time would be caught.
    const std::string v = TESMOR_PROJECT_VERSION;
    EXPECT_EQ(tesmor_version(), v);
    const std::size_t dot = v.find('.');
    ASSERT_NE(dot, std::string::npos);
    // The number is major * 10000 + minor * 100: version "2.5" gives 20500. std::stoi stops at a
    // second dot, so a third part would not be counted.
    EXPECT_EQ(tesmor_version_number(), std::stoi(v.substr(0, dot)) * 10000 + std::stoi(v.substr(dot + 1)) * 100);
}

TEST(Library, TheDatabaseListsEveryRowInTestingOrder) {
    // 35 SFX rows, 244 header rows and 5 tail rows, each counted again at the end. Adding a
    // built-in row means changing the total, its table's count and the row numbers that the tests
    // of one's own tables expect.
    ASSERT_EQ(tesmor_row_count(), 284u);
    int per_table[4] = {};
    tesmor_row r{};
    r.size = sizeof r;
    for (std::size_t i = 0; i < tesmor_row_count(); ++i) {
        ASSERT_EQ(tesmor_row_get(i, &r), TESMOR_OK);
        ++per_table[r.table];
        // The counter is raised before the comparison, so each table's rows must come numbered 1,
        // 2, 3 and so on without a gap, in the order the index lists them.
        EXPECT_EQ(r.row, per_table[r.table]) << i;
        EXPECT_TRUE(r.type && r.extension && r.credit && r.mime);
        EXPECT_GE(r.length, 1u);
        EXPECT_LE(r.length, 40u);
        // A header row's bytes alone at its offset are that row, or a row before it that the bytes also hold.
        if (r.table == TESMOR_TABLE_HEADER) {
            // Blanks everywhere but in the row's own bytes. 300 bytes are enough for rows lying
            // within the 265 that identification reads from the start.
            bytes file(300, 0x20);
            std::memcpy(file.data() + r.offset, r.bytes, r.length);
            tesmor_match m{};
            m.size = sizeof m;
            ASSERT_EQ(tesmor_identify_buffer(file.data(), file.size(), 0, &m), TESMOR_OK);
            EXPECT_EQ(m.table, TESMOR_TABLE_HEADER);
            EXPECT_LE(m.row, r.row) << r.type;
        }
    }
    EXPECT_EQ(per_table[TESMOR_TABLE_SFX], 35);
    EXPECT_EQ(per_table[TESMOR_TABLE_HEADER], 244);
    EXPECT_EQ(per_table[TESMOR_TABLE_TAIL], 5);
    // The index runs over all tables together, SFX first, while row numbers start again in each:
    // index 0 is the ZIP SFX row, though the plain ZIP row is also number 1, in the header table.
    ASSERT_EQ(tesmor_row_get(0, &r), TESMOR_OK);
    EXPECT_STREQ(r.type, "ZIP SFX");
    EXPECT_EQ(std::vector<unsigned char>(r.bytes, r.bytes + r.length), (std::vector<unsigned char>{0x50, 0x4B, 0x03, 0x04}));
}

TEST(Library, EntropyOfAFileAndOfTheSameBytesInMemory) {
    bytes d;
    // A repeating pattern of values from 0 to 96: uneven enough to give a real figure, and the
    // same on each run.
    for (int i = 0; i < 1000; ++i) d.push_back(static_cast<unsigned char>(i * 7 % 97));
    const std::string path = test::write_file("entropy.bin", d);
    tesmor_entropy a = sized<tesmor_entropy>(), b = a;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;
    ASSERT_EQ(tesmor_entropy_path(test::native_path(path).c_str(), 0, 300,
                                  [](void* ctx, std::uint64_t offset, std::uint64_t length, double) {
                                      // The callback has no captures, so it converts to a plain
                                      // function pointer; the list reaches it through ctx.
                                      // decltype only names the type and needs no capture.
                                      static_cast<decltype(blocks)*>(ctx)->emplace_back(offset, length);
                                  },
                                  &blocks, &a),
              TESMOR_OK);
    ASSERT_EQ(tesmor_entropy_buffer(d.data(), d.size(), &b), TESMOR_OK);
    EXPECT_EQ(a.length, 1000u);
    // Exact equality of doubles is meant: reading from a file or from memory has to give the very
    // same result, not a close one.
    EXPECT_EQ(a.entropy, b.entropy);
    EXPECT_EQ(a.packed, b.packed);
    EXPECT_EQ(a.percent, b.percent);
    // 1000 bytes in blocks of 300 give three full blocks and a last one of 100, reported in order
    // with its true length.
    EXPECT_EQ(blocks, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 300}, {300, 300}, {600, 300}, {900, 100}}));
    // Unlike identification, which takes no bytes as an empty file, entropy has no value to give
    // for them and returns an error.
    EXPECT_EQ(tesmor_entropy_buffer(d.data(), 0, &b), TESMOR_E_EMPTY);
    EXPECT_EQ(tesmor_entropy_path(test::native_path(test::write_file("empty", {})).c_str(), 0, 0, nullptr, nullptr, &a),
              TESMOR_E_EMPTY);
}

TEST(Library, ConverterFindsNamesAndCopies) {
    // 5000 bytes of filler without a signature, so the first hit must be at 5000, where the
    // archive begins.
    bytes d(5000, 0x11);
    const bytes zip = test::read_file(std::string(TESMOR_FIXTURES) + "/zip.zip");
    if (zip.empty()) GTEST_SKIP() << "no zip here";
    d.insert(d.end(), zip.begin(), zip.end());
    const std::string in = test::native_path(test::write_file("carrier.bin", d));
    tesmor_carve_hit hit{};
    hit.size = sizeof hit;
    ASSERT_EQ(tesmor_carve_search(in.c_str(), 0, 0, &hit), TESMOR_OK);
    EXPECT_EQ(hit.kind, 1);
    EXPECT_STREQ(hit.name, "ZIP archive");
    EXPECT_STREQ(hit.extension, ".zip");
    EXPECT_EQ(hit.offset, 5000u);
    // The search starts ten bytes before the end, well past the archive's opening signature at
    // 5000, so there is nothing left to find.
    EXPECT_EQ(tesmor_carve_search(in.c_str(), d.size() - 10, 0, &hit), TESMOR_E_NO_ARCHIVE);
    // The file starts with filler rather than an executable's header, and only an executable has
    // an overlay to look for.
    EXPECT_EQ(tesmor_carve_overlay(in.c_str(), &hit), TESMOR_E_NOT_PE);

    char name[16];
    // The name alone has 18 characters and the room is 16 bytes, so it is refused even before
    // ".zip" is added.
    EXPECT_EQ(tesmor_carve_output_name("a-rather-long-name", &hit, name, sizeof name), TESMOR_E_NAME_TOO_LONG);
    char out[4096];
    ASSERT_EQ(tesmor_carve_search(in.c_str(), 0, 0, &hit), TESMOR_OK);
    ASSERT_EQ(tesmor_carve_output_name(in.c_str(), &hit, out, sizeof out), TESMOR_OK);
    // The extension is added to the whole input name, not put in place of the old one: carrier.bin
    // becomes carrier.bin.zip.
    EXPECT_EQ(std::string(out), in + ".zip");
    // Copies from the hit to the end of the input. The archive was the last thing appended, so the
    // copy has to equal it byte for byte.
    ASSERT_EQ(tesmor_carve_copy(in.c_str(), hit.offset, out), TESMOR_OK);
    EXPECT_EQ(test::read_file(test::temp_dir() + "/carrier.bin.zip"), zip);
    EXPECT_EQ(tesmor_carve_copy(in.c_str(), 0, in.c_str()), TESMOR_E_SAME_FILE);
    EXPECT_EQ(test::read_file(test::temp_dir() + "/carrier.bin"), d) << "the input is never written";

    std::uint64_t v = 0;
    // Offsets are read as hexadecimal without a prefix, in either case: 1a2B is 0x1A2B, or 6699. A
    // letter past F makes the whole text invalid, not just its end.
    EXPECT_EQ(tesmor_parse_offset("1a2B", &v), TESMOR_OK);
    EXPECT_EQ(v, 0x1A2Bu);
    EXPECT_EQ(tesmor_parse_offset("1G", &v), TESMOR_E_INVALID);
}

// ---- Signature tables of one's own ----

struct reported {
    // Counted from 1, with comment lines included.
    unsigned line;
    // 0 for a warning, after which the load goes on; an error code for a line that makes it fail.
    int code;
};

// Loads the text under the fixed name "mine.sig" and returns everything the library reported on
// the way, in order. The code of the load itself goes to *result, since a load can succeed and
// still report warnings.
std::vector<reported> parse(tesmor_signatures* s, const std::string& text, int* result) {
    std::vector<reported> got;
    *result = tesmor_signatures_parse(
        s, "mine.sig", text.data(), text.size(),
        [](void* ctx, const char* file, unsigned line, int code, const char*) {
            EXPECT_STREQ(file, "mine.sig");
            static_cast<std::vector<reported>*>(ctx)->push_back({line, code});
        },
        &got);
    return got;
}

struct bad_file_case {
    const char* name;
    const char* text;   // the second line is the one in error
};

// GoogleTest finds this by its name and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const bad_file_case& c, std::ostream* os) { *os << c.name; }

class BadSignatureFile : public testing::TestWithParam<bad_file_case> {};

TEST_P(BadSignatureFile, IsRefusedNamingTheLineAndAddsNothing) {
    tesmor_signatures* s = nullptr;
    ASSERT_EQ(tesmor_signatures_new(&s), TESMOR_OK);
    int result = 0;
    const std::vector<reported> got =
        parse(s, std::string("# a comment\nheader\t0\tAA BB\tGood\tGD\tme\tapplication/x-good\n") + GetParam().text, &result);
    EXPECT_EQ(result, TESMOR_E_SYNTAX);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].line, 3u);
    EXPECT_EQ(got[0].code, TESMOR_E_SYNTAX);
    EXPECT_EQ(tesmor_signatures_count(s), 0u) << "a file with an error adds no row";
    tesmor_signatures_free(s);
}

// Several cases sit right at a limit of 65536: a header row at 65535 with two bytes would end at
// 65537, and a tail row may not start 65537 from the end. The duplicate repeats the good row's AA
// BB as aabb, so spaces and case make no difference. An SFX row takes only offset 0.
INSTANTIATE_TEST_SUITE_P(Cases, BadSignatureFile, testing::Values(
    bad_file_case{"bad_hex", "header\t0\tAA BG\tT\tX\tme\tapplication/x-t\n"},
    bad_file_case{"odd_hex", "header\t0\tAAB\tT\tX\tme\tapplication/x-t\n"},
    bad_file_case{"bad_table", "middle\t0\tAA\tT\tX\tme\tapplication/x-t\n"},
    bad_file_case{"past_64_kib", "header\t65535\tAA BB\tT\tX\tme\tapplication/x-t\n"},
    bad_file_case{"tail_past_64_kib", "tail\t65537\tAA\tT\tX\tme\tapplication/x-t\n"},
    bad_file_case{"duplicate", "header\t0\taabb\tOther\tX\tme\tapplication/x-t\n"},
    bad_file_case{"six_fields", "header\t0\tAA\tT\tX\tme\n"},
    bad_file_case{"sfx_at_an_offset", "sfx\t4\tAA BB CC\tT\tX\tme\tapplication/x-t\n"}),
    [](const testing::TestParamInfo<bad_file_case>& i) { return std::string(i.param.name); });

TEST(Signatures, AnswerAfterEveryBuiltInRowAndReadOnlyAsFarAsTheyLook) {
    tesmor_signatures* s = nullptr;
    ASSERT_EQ(tesmor_signatures_new(&s), TESMOR_OK);
    int result = 0;
    const std::vector<reported> warnings = parse(s,
        "header\t40000\t4D 49 4E 45\tMine\tMIN\tme\tapplication/x-mine\n"
        "header\t40000\t4D 49 4E 45 21\tHidden\tMIN\tme\tapplication/x-mine\n"
        "tail\t1000\t54 41 49 4C\tMy tail\tMTL\tme\tapplication/x-mine\n"
        "header\t0\t1F 8B\tNot gzip\tX\tme\tapplication/x-mine\n", &result);
    ASSERT_EQ(result, TESMOR_OK);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].line, 2u);
    EXPECT_EQ(warnings[0].code, 0) << "a hidden row is a warning";
    EXPECT_EQ(warnings[1].line, 4u) << "the built-in GZIP row hides it";
    EXPECT_EQ(tesmor_signatures_count(s), 4u);

    bytes d(50000, ' ');
    std::memcpy(d.data() + 40000, "MINE", 4);
    // A tail row's offset counts back from the end: 1000 in a file of 50000 means position 49000.
    std::memcpy(d.data() + d.size() - 1000, "TAIL", 4);
    recording_reader r{&d, {}};
    tesmor_match m{};
    m.size = sizeof m;
    ASSERT_EQ(tesmor_identify_reader_with(d.size(), record_read, &r, 0, s, &m), TESMOR_OK);
    EXPECT_STREQ(m.type, "Mine");
    EXPECT_EQ(m.table, TESMOR_TABLE_HEADER);
    // One's own rows are numbered on from the built-in ones: 244 header rows, so the first is 245.
    // In the same way the first tail row below is 6, after 5.
    EXPECT_EQ(m.row, 245);
    EXPECT_EQ(m.offset, 40000u);
    // The first read ends at 40005 because the hidden five-byte row still counts. The tail is read
    // although a header row answers, since the built-in tail rows are tried before one's own
    // header rows; it is 1000 bytes long instead of 6, for the user's tail row.
    EXPECT_EQ(r.asked, (std::vector<range>{{0, 40005}, {50000 - 1000, 50000}})) << "as far as the furthest row, hidden or not";

    // Wiping the header mark lets the tail row answer. Its offset is given from the start of the
    // file, 49000, not as the 1000 written in the table.
    std::memcpy(d.data() + 40000, "    ", 4);
    ASSERT_EQ(tesmor_identify_buffer_with(d.data(), d.size(), 0, s, &m), TESMOR_OK);
    EXPECT_STREQ(m.type, "My tail");
    EXPECT_EQ(m.row, 6);
    EXPECT_EQ(m.offset, 49000u);

    // A built-in answer never changes: gzip stays gzip, and a built-in tail row beats a user header row.
    bytes gz{0x1F, 0x8B, 8, 0, 0, 0};
    ASSERT_EQ(tesmor_identify_buffer_with(gz.data(), gz.size(), 0, s, &m), TESMOR_OK);
    EXPECT_STREQ(m.type, "GZIP (GNU ZIP)");
    bytes dwc(50000, ' ');
    std::memcpy(dwc.data() + 40000, "MINE", 4);
    // This file matches both the user's row at 40000 and the built-in tail row, so its answer
    // shows which one comes first.
    dwc[49996] = 0, dwc[49997] = 'D', dwc[49998] = 'W', dwc[49999] = 'C';
    ASSERT_EQ(tesmor_identify_buffer_with(dwc.data(), dwc.size(), 0, s, &m), TESMOR_OK);
    EXPECT_STREQ(m.type, "DWC");

    // Rows a built-in row hides are warned of too: a ZIP header, "Rar!" inside an SFX row, a DWC tail.
    tesmor_signatures* hidden = nullptr;
    ASSERT_EQ(tesmor_signatures_new(&hidden), TESMOR_OK);
    // Each of the first three rows contains a built-in one: the ZIP row starts with the same four
    // bytes, the SFX row holds "Rar!" from its second byte, and the tail row's last four bytes are
    // DWC's. The fourth matches no built-in row and must give no warning.
    const std::vector<reported> built_in = parse(hidden,
        "header\t0\t50 4B 03 04 0A\tZip again\tZ\tme\tapplication/zip\n"
        "sfx\t0\t00 52 61 72 21 1A\tRar inside\tR\tme\tapplication/vnd.rar\n"
        "tail\t5\tAA 00 44 57 43\tDWC around\tD\tme\tapplication/x-d\n"
        "header\t0\t51 5A 51 5A\tNot hidden\tQ\tme\tapplication/x-q\n", &result);
    ASSERT_EQ(result, TESMOR_OK);
    ASSERT_EQ(built_in.size(), 3u);
    for (unsigned k = 0; k < 3; ++k) {
        EXPECT_EQ(built_in[k].line, k + 1);
        EXPECT_EQ(built_in[k].code, 0);
    }
    tesmor_signatures_free(hidden);

    tesmor_row row{};
    row.size = sizeof row;
    // The index counts within the set from 0, while the row number in the record goes on from the
    // built-in table.
    ASSERT_EQ(tesmor_signatures_get(s, 0, &row), TESMOR_OK);
    EXPECT_STREQ(row.type, "Mine");
    EXPECT_EQ(row.row, 245);
    EXPECT_EQ(tesmor_signatures_load(s, "/does/not/exist.sig", nullptr, nullptr), TESMOR_E_OPEN);
    tesmor_signatures_free(s);
}

}  // namespace

// The shipped modern table comes from the library, whole: it parses without a problem, and
// its rows answer for the formats born after 2008 that the built-in tables leave unknown.
TEST(Signatures, TheModernTableIsTheLibrarys) {
    std::size_t len = 0;
    const char* text = tesmor_signatures_modern(&len);
    ASSERT_NE(text, nullptr);
    ASSERT_GT(len, 0u);
    // The text is as long as its terminated string, so it holds no zero byte and can be used with
    // or without the length.
    EXPECT_EQ(std::strlen(text), len);
    tesmor_signatures* s = nullptr;
    ASSERT_EQ(tesmor_signatures_new(&s), TESMOR_OK);
    int result = 0;
    // An empty list rules out warnings as well as errors: no row of the shipped table is hidden by
    // a built-in row or by an earlier one of its own.
    EXPECT_TRUE(parse(s, std::string(text, len), &result).empty());
    EXPECT_EQ(result, TESMOR_OK);
    EXPECT_GT(tesmor_signatures_count(s), 0u);
    // The start of an XZ stream. It is identified twice, without the set and with it, to show that
    // the answer comes from the modern table alone.
    const bytes xz{0xFD, '7', 'z', 'X', 'Z', 0, 0, 4, 0xE6, 0xD6, 0xB4, 0x46};
    tesmor_match m = sized<tesmor_match>();
    ASSERT_EQ(tesmor_identify_buffer(xz.data(), xz.size(), 0, &m), TESMOR_OK);
    EXPECT_EQ(m.table, TESMOR_TABLE_NONE);
    ASSERT_EQ(tesmor_identify_buffer_with(xz.data(), xz.size(), 0, s, &m), TESMOR_OK);
    EXPECT_STREQ(m.type, "XZ");
    tesmor_signatures_free(s);
}

// Texts of the ANSI code page, as the plug-in interface hands them over, go to the library's
// other calls as UTF-8; a text that does not fit the room given is refused, never cut.
TEST(Library, AnsiTextsAreGivenAsUtf8) {
    // The room includes the closing zero: "setup.exe" needs 10 of the 16 bytes, while the 17
    // characters of the longer name cannot fit.
    char out[16];
    ASSERT_EQ(tesmor_ansi_to_utf8("setup.exe", out, sizeof out), TESMOR_OK);
    EXPECT_STREQ(out, "setup.exe");
    EXPECT_EQ(tesmor_ansi_to_utf8("a-name-of-sixteen", out, sizeof out), TESMOR_E_NAME_TOO_LONG);
    EXPECT_EQ(tesmor_ansi_to_utf8(nullptr, out, sizeof out), TESMOR_E_INVALID);
    EXPECT_EQ(tesmor_ansi_to_utf8("x", nullptr, 0), TESMOR_E_INVALID);
}
