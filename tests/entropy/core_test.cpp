// The byte counter and the entropy measure: known distributions, errors, blocks, and files past 4 GiB.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/entropy.h"
#include "core/file.h"
#include "tesmor/tesmor.h"
#include "tests/support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using test::bytes;

namespace {

// The cores take an open file; these open it by name as the library does.
int measure_file(const char* path, byte_counts* out, unsigned threads = 1) {
    sys_file f;
    if (int e = file_open(path, path_text::utf8, &f)) return e;
    const int e = ::measure_file(f, threads, out);
    file_close(f);
    return e;
}

int measure_blocks(const char* path, std::uint64_t block_size, byte_counts* whole, block_fn fn, void* ctx,
                   unsigned threads = 1) {
    sys_file f;
    if (int e = file_open(path, path_text::utf8, &f)) return e;
    const int e = ::measure_blocks(f, threads, block_size, whole, fn, ctx);
    file_close(f);
    return e;
}

std::string shown(double h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", h);
    return buf;
}

struct known_case {
    const char* name;
    bytes data;
    const char* entropy;   // as the meter shows it
    bool packed;
    int percent;
};

bytes every_value_once() {
    bytes b;
    for (int v = 0; v < 256; ++v) b.push_back(static_cast<unsigned char>(v));
    return b;
}

// 128 bytes: 32 values twice and 64 values once, exactly 6.5 bits per byte.
bytes exactly_six_and_a_half() {
    bytes b;
    for (int v = 0; v < 32; ++v) b.insert(b.end(), 2, static_cast<unsigned char>(v));
    for (int v = 32; v < 96; ++v) b.push_back(static_cast<unsigned char>(v));
    return b;
}

void PrintTo(const known_case& c, std::ostream* os) { *os << c.name; }

class known_distribution : public testing::TestWithParam<known_case> {};

TEST_P(known_distribution, gives_entropy_verdict_and_slider_position) {
    const known_case& c = GetParam();
    byte_counts counts;
    ASSERT_EQ(measure_file(test::write_file(c.name, c.data).c_str(), &counts), TESMOR_OK);
    EXPECT_EQ(counts.total, c.data.size());
    const double h = entropy_bits(&counts);
    EXPECT_EQ(shown(h), c.entropy);
    EXPECT_EQ(looks_packed(h), c.packed);
    EXPECT_EQ(entropy_percent(h), c.percent);
}

INSTANTIATE_TEST_SUITE_P(entropy, known_distribution,
                         testing::Values(known_case{"one_value", bytes(1000, 0x41), "0.0000", false, 0},
                                         known_case{"every_value", every_value_once(), "8.0000", true, 100},
                                         known_case{"exactly_threshold", exactly_six_and_a_half(), "6.5000", false, 81},
                                         known_case{"two_values", bytes{0, 1, 0, 1}, "1.0000", false, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

// The unrolled counter against one increment per byte, for every start alignment and tail length.
TEST(count_bytes, agrees_with_a_plain_count_at_any_alignment_and_length) {
    std::mt19937 rng(5);
    bytes data(4096);
    for (auto& b : data) b = static_cast<unsigned char>(rng() % 7 == 0 ? rng() : 0x90);
    for (std::size_t start = 0; start < 9; ++start)
        for (std::size_t n : {0, 1, 15, 16, 17, 31, 33, 1000, 4000}) {
            byte_counts fast;
            clear_counts(&fast);
            count_bytes(data.data() + start, n, &fast);
            std::vector<std::uint64_t> plain(256);
            for (std::size_t i = 0; i < n; ++i) ++plain[data[start + i]];
            ASSERT_EQ(fast.total, n);
            for (int v = 0; v < 256; ++v) ASSERT_EQ(fast.count[v], plain[v]) << "start " << start << " n " << n << " value " << v;
        }
}

TEST(measure_file, real_archive_looks_packed_and_tar_does_not) {
    const std::string dir = TESMOR_FIXTURES;
    byte_counts counts;
    if (!fs::exists(dir + "/archive.7z") || !fs::exists(dir + "/gnu.tar")) GTEST_SKIP() << "7z or tar missing";
    ASSERT_EQ(measure_file(test::native_path(dir + "/archive.7z").c_str(), &counts), TESMOR_OK);
    EXPECT_TRUE(looks_packed(entropy_bits(&counts)));
    ASSERT_EQ(measure_file(test::native_path(dir + "/gnu.tar").c_str(), &counts), TESMOR_OK);
    EXPECT_EQ(counts.total, fs::file_size(dir + "/gnu.tar"));
    EXPECT_FALSE(looks_packed(entropy_bits(&counts)));
}

TEST(measure_file, refuses_empty_files_missing_paths_and_folders_without_creating_anything) {
    byte_counts counts;
    EXPECT_EQ(measure_file(test::write_file("empty", {}).c_str(), &counts), TESMOR_E_EMPTY);

    const fs::path missing = fs::path(test::temp_dir()) / "missing.bin";
    EXPECT_EQ(measure_file(missing.string().c_str(), &counts), TESMOR_E_OPEN);
    EXPECT_FALSE(fs::exists(missing)) << "measuring created the missing file";

    const fs::path in_missing_folder = fs::path(test::temp_dir()) / "no-such-folder" / "x.bin";
    EXPECT_EQ(measure_file(in_missing_folder.string().c_str(), &counts), TESMOR_E_OPEN);
    EXPECT_FALSE(fs::exists(in_missing_folder.parent_path()));

    EXPECT_EQ(measure_file(test::temp_dir().c_str(), &counts), TESMOR_E_IS_DIRECTORY);
}

struct seen_block {
    std::uint64_t offset, length;
    double entropy;
};

void keep(void* ctx, std::uint64_t offset, std::uint64_t length, double entropy) {
    static_cast<std::vector<seen_block>*>(ctx)->push_back({offset, length, entropy});
}

TEST(measure_blocks, reports_each_block_and_a_short_last_one_and_counts_the_whole_file) {
    // 100 bytes of one value, 256 bytes of every value, then 44 bytes of one value again.
    bytes data(100, 7);
    const bytes all = every_value_once();
    data.insert(data.end(), all.begin(), all.end());
    data.insert(data.end(), 44, 9);
    std::vector<seen_block> blocks;
    byte_counts whole;
    ASSERT_EQ(measure_blocks(test::write_file("profile", data).c_str(), 100, &whole, keep, &blocks), TESMOR_OK);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].offset, 0u);
    EXPECT_EQ(shown(blocks[0].entropy), "0.0000");
    EXPECT_EQ(blocks[1].offset, 100u);
    EXPECT_EQ(shown(blocks[1].entropy), shown(std::log2(100.0)));   // 100 distinct values
    EXPECT_EQ(blocks[3].offset, 300u);
    EXPECT_EQ(blocks[3].length, 100u);
    EXPECT_EQ(whole.total, 400u);
    EXPECT_EQ(whole.count[7], 101u);

    blocks.clear();
    ASSERT_EQ(measure_blocks(test::write_file("profile", data).c_str(), 1000, &whole, keep, &blocks), TESMOR_OK);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].length, 400u);
    EXPECT_EQ(shown(blocks[0].entropy), shown(entropy_bits(&whole)));
}

// Counting on several threads: the same counts, the same blocks and entropies to the last bit
// as on one, whatever the block size: runs of small blocks read at once, blocks read piece by
// piece, windows of blocks ending inside a block, large blocks counted on every thread.
TEST(measure_threads, give_what_one_thread_gives) {
    bytes data(9 * 1024 * 1024 + 12345);
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i < data.size() / 2 ? rng() % 7 : rng());
    const std::string path = test::write_file("threads.bin", data);
    byte_counts one, many;
    ASSERT_EQ(measure_file(path.c_str(), &one, 1), TESMOR_OK);
    for (unsigned threads : {2u, 3u, 8u, 0u}) {
        ASSERT_EQ(measure_file(path.c_str(), &many, threads), TESMOR_OK);
        EXPECT_EQ(std::memcmp(&one, &many, sizeof one), 0) << threads << " threads";
    }
    for (std::uint64_t block : {std::uint64_t{100}, std::uint64_t{4096}, std::uint64_t{1000003}, std::uint64_t{5} << 20,
                                (std::uint64_t{8} << 20) + 1}) {
        std::vector<seen_block> alone, shared;
        byte_counts whole_alone, whole_shared;
        ASSERT_EQ(measure_blocks(path.c_str(), block, &whole_alone, keep, &alone, 1), TESMOR_OK);
        ASSERT_EQ(measure_blocks(path.c_str(), block, &whole_shared, keep, &shared, 4), TESMOR_OK);
        EXPECT_EQ(std::memcmp(&whole_alone, &one, sizeof one), 0);
        EXPECT_EQ(std::memcmp(&whole_shared, &one, sizeof one), 0);
        ASSERT_EQ(alone.size(), shared.size()) << block;
        for (std::size_t i = 0; i < alone.size(); ++i) {
            EXPECT_EQ(alone[i].offset, shared[i].offset);
            EXPECT_EQ(alone[i].length, shared[i].length);
            EXPECT_EQ(alone[i].entropy, shared[i].entropy) << "block " << i << " of " << block;
        }
    }
}

#ifndef _WIN32
// A file cut short while it is measured: the reads that find it shorter end the measure with an
// error. The profile reports the blocks of the first window before it reads the next, so cutting
// the file at the first report leaves the rest unreadable.
TEST(measure_blocks, file_truncated_while_measured_is_an_error) {
    const std::string path = test::write_file("shrinks.bin", bytes(8 << 20, 0x55));
    struct cutter {
        const std::string* path;
        int reports;
    } cut{&path, 0};
    byte_counts whole;
    const int e = measure_blocks(
        path.c_str(), 100, &whole,
        [](void* ctx, std::uint64_t, std::uint64_t, double) {
            auto* c = static_cast<cutter*>(ctx);
            if (c->reports++ == 0) {
                ASSERT_EQ(truncate(c->path->c_str(), 0), 0);
            }
        },
        &cut, 2);
    EXPECT_EQ(e, TESMOR_E_MAP);
    EXPECT_GT(cut.reports, 0);
    EXPECT_LT(whole.total, std::uint64_t{8} << 20);
}

// A sparse file of 4 GiB + 2 bytes: every byte is counted, in 64-bit counters, past 32-bit offsets.
TEST(measure_blocks, counts_a_file_past_4_gib_whole) {
    const std::uint64_t four_gib = std::uint64_t{1} << 32;
    const std::string path = test::temp_dir() + "/sparse.bin";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "A", 1, 12345), 1);
    ASSERT_EQ(pwrite(fd, "BC", 2, static_cast<off_t>(four_gib)), 2);
    close(fd);

    std::vector<seen_block> blocks;
    byte_counts whole;
    const int e = measure_blocks(path.c_str(), four_gib, &whole, keep, &blocks, 0);
    fs::remove(path);
    ASSERT_EQ(e, TESMOR_OK);
    EXPECT_EQ(whole.total, four_gib + 2);
    EXPECT_EQ(whole.count[0], four_gib - 1);
    EXPECT_EQ(whole.count['A'], 1u);
    EXPECT_EQ(whole.count['B'], 1u);
    EXPECT_EQ(whole.count['C'], 1u);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].offset, four_gib);
    EXPECT_EQ(blocks[1].length, 2u);
    EXPECT_EQ(shown(blocks[1].entropy), "1.0000");
}
#endif

}  // namespace
