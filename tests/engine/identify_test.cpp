// The identification algorithm: which branch a file takes, the windows' bounds,
// the optimised SFX search against the plain one, and identify_file itself.
#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>

#include "tests/support.h"
#include "engine/tables.h"

using test::bytes;
using test::identify_bytes;

namespace {

// The search as first written: every position, every row.
int plain_search_sfx(const unsigned char* buf, std::size_t size, std::size_t* pos) {
    for (std::size_t p = 0; p + sfx_margin < size; ++p)
        for (std::size_t i = 0; i < sfx_rows; ++i) {
            const sig_entry& e = sfx_table[i];
            std::size_t k = 0;
            while (k < e.length && buf[p + k] == sig_byte(e, k)) ++k;
            if (k == e.length) {
                *pos = p;
                return static_cast<int>(i);
            }
        }
    return -1;
}

bytes executable(std::size_t size) {
    bytes b(size, 0);
    b[0] = 'M';
    b[1] = 'Z';
    return b;
}

void put(bytes& b, std::size_t at, const std::string& s) { std::copy(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(at)); }

const std::string zip_magic = "PK\x03\x04";

TEST(Identify, EmptyFileIsUnknown) {
    const id_match m = identify_bytes({});
    EXPECT_STREQ(m.info.name, "-- unknown --");
    EXPECT_STREQ(m.info.extension, "");
    EXPECT_STREQ(m.info.credit, "");
    EXPECT_EQ(m.table, sig_table::none);
}

TEST(Identify, ForcedSfxScanReportsAZipOver512BytesAsZipSfx) {
    bytes zip(600, 0x20);
    put(zip, 0, zip_magic);
    EXPECT_STREQ(identify_bytes(zip).info.name, "ZIP");
    const id_match m = identify_bytes(zip, id_force_sfx);
    EXPECT_STREQ(m.info.name, "ZIP SFX");
    EXPECT_STREQ(m.info.extension, "EXE/COM/etc.");
    zip.resize(512);   // too small for the SFX branch, even when forced
    EXPECT_STREQ(identify_bytes(zip, id_force_sfx).info.name, "ZIP");
}

struct branch_case {
    const char* what;
    std::size_t size;
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const branch_case& c) { return os << c.what; }

class ExecutableSize : public testing::TestWithParam<branch_case> {};

// An executable whose head matches ZOO and whose tail matches RK: small ones go through
// the header and tail tables, larger ones only through the SFX search.
TEST_P(ExecutableSize, DecidesTheBranch) {
    bytes b = executable(GetParam().size);
    put(b, 0, "MZOO");   // never read as ZOO: the head starts with "MZ"
    put(b, b.size() - 2, "RK");
    EXPECT_STREQ(identify_bytes(b).info.name, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecutableSize,
                         testing::Values(branch_case{"size_512", 512, "RK"}, branch_case{"size_513", 513, "-- unknown --"}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Identify, SfxWindowBounds) {
    // Within the window's last 25 positions, or past the window, nothing is found.
    const std::size_t inside[] = {0, 1000, 204800 - 26};
    const std::size_t outside[] = {204800 - 25, 204800 - 4, 204800, 250000};
    for (std::size_t at : inside) {
        bytes b = executable(300 * 1024);
        put(b, at == 0 ? 2 : at, zip_magic);
        const id_match m = identify_bytes(b);
        EXPECT_STREQ(m.info.name, "ZIP SFX") << at;
    }
    for (std::size_t at : outside) {
        bytes b = executable(300 * 1024);
        put(b, at, zip_magic);
        EXPECT_STREQ(identify_bytes(b).info.name, "-- unknown --") << at;
    }
    // A file shorter than the window is searched up to its own last 26 bytes.
    bytes small = executable(1000);
    put(small, 1000 - 26, zip_magic);
    EXPECT_STREQ(identify_bytes(small).info.name, "ZIP SFX");
    small = executable(1000);
    put(small, 1000 - 25, zip_magic);
    EXPECT_STREQ(identify_bytes(small).info.name, "-- unknown --");
}

TEST(Identify, EarliestPositionThenTableOrderWins) {
    bytes b = executable(4000);
    put(b, 3000, zip_magic);
    put(b, 2000, "Rar!");
    const id_match m = identify_bytes(b);
    EXPECT_STREQ(m.info.name, "RAR SFX");
    EXPECT_EQ(m.offset, 2000u);
}

TEST(Identify, ShortFilesNeverMatchTailRows) {
    EXPECT_STREQ(identify_bytes(bytes{'R', 'K'}).info.name, "-- unknown --");
    EXPECT_STREQ(identify_bytes(bytes{0x20, 0x20, 0x20, 0x20, 'R', 'K'}).info.name, "RK");
}

TEST(Identify, SizeAsA64BitValue) {
    bytes b = executable(300 * 1024);
    put(b, 5000, zip_magic);
    // An executable of 3 GiB (only its first bytes present) still takes the SFX branch.
    EXPECT_STREQ(identify_bytes(b, 0, std::int64_t{3} << 30).info.name, "ZIP SFX");
    // A size that cannot be taken counts as small: the header table decides, even when forced.
    bytes zip(600, 0x20);
    put(zip, 0, zip_magic);
    EXPECT_STREQ(identify_bytes(zip, id_force_sfx, -1).info.name, "ZIP");
}

TEST(Identify, FileThatShrinksAfterItsSizeWasTakenReadsAsZeros) {
    bytes b = executable(1000);
    put(b, 900, zip_magic);
    // The size says 300 KiB but only 1000 bytes come: the rest is zeros, and the magic still counts.
    EXPECT_STREQ(identify_bytes(b, 0, 300 * 1024).info.name, "ZIP SFX");
}

// Every kernel on random and adversarial buffers: noise, small alphabets, the signatures' own
// bytes (so that the vector filters meet many near misses), and whole signatures or prefixes of
// them at random places, at the edges of 16- and 32-byte blocks and at the last searched positions.
TEST(SearchSfx, EveryKernelEqualsThePlainLoop) {
    std::vector<bytes> pieces;
    bytes signature_bytes;
    for (std::size_t i = 0; i < sfx_rows; ++i) {
        bytes s;
        for (std::size_t k = 0; k < sfx_table[i].length; ++k) s.push_back(sig_byte(sfx_table[i], k));
        signature_bytes.insert(signature_bytes.end(), s.begin(), s.end());
        pieces.push_back(s);
    }
    const search_kernel kernels[] = {search_kernel::pairs, search_kernel::ssse3, search_kernel::avx2};
    int kernels_run = 0;
    for (search_kernel kernel : kernels) {
        if (!search_kernel_available(kernel)) continue;
        ++kernels_run;
        std::mt19937 rng(12345);
        for (int round = 0; round < 1500; ++round) {
            const std::size_t size = round < 120 ? 26 + round : 26 + rng() % 6000;
            bytes b(size);
            switch (round % 3) {
            case 0: for (auto& c : b) c = static_cast<unsigned char>(rng()); break;
            case 1: for (auto& c : b) c = static_cast<unsigned char>(rng() % 4); break;
            default: for (auto& c : b) c = signature_bytes[rng() % signature_bytes.size()]; break;
            }
            for (int k = rng() % 4; k > 0; --k) {
                const bytes& s = pieces[rng() % pieces.size()];
                const std::size_t keep = 1 + rng() % s.size();   // whole signature or a prefix of it
                std::size_t at = rng() % size;
                switch (rng() % 4) {
                case 0: at = size - sfx_margin - 1 + rng() % 2; break;   // the last position, or the one past it
                case 1: at = (at & ~std::size_t{31}) + 31 + rng() % 3; break;   // across a block edge
                default: break;
                }
                for (std::size_t j = 0; j < keep && at + j < size; ++j) b[at + j] = s[j];
            }
            std::size_t pos_fast = 0, pos_plain = 0;
            const int fast = search_sfx(b.data(), size, &pos_fast, kernel);
            const int plain = plain_search_sfx(b.data(), size, &pos_plain);
            ASSERT_EQ(fast, plain) << "kernel " << static_cast<int>(kernel) << ", round " << round;
            if (fast >= 0) {
                ASSERT_EQ(pos_fast, pos_plain) << "kernel " << static_cast<int>(kernel) << ", round " << round;
            }
        }
        std::size_t pos;
        EXPECT_EQ(search_sfx(pieces[0].data(), 25, &pos, kernel), -1);   // no position in 25 bytes
    }
    EXPECT_GE(kernels_run, 1);
    EXPECT_TRUE(search_kernel_available(best_search_kernel()));
}

// The indexed header match against the plain walk: heads of noise, of zeros, and of the
// signatures' bytes, with whole signatures or prefixes of them placed at their own offsets.
TEST(MatchHeader, EqualsThePlainWalk) {
    const std::span<const sig_entry> rows(header_table.data(), header_rows);
    std::mt19937 rng(54321);
    for (int round = 0; round < 20000; ++round) {
        bytes head(head_window, 0);
        if (round % 3 == 1) for (auto& c : head) c = static_cast<unsigned char>(rng());
        for (int k = round % 3 == 2 ? 1 + rng() % 3 : rng() % 2; k > 0; --k) {
            const sig_entry& e = rows[rng() % rows.size()];
            const std::size_t keep = rng() % 4 ? e.length : 1 + rng() % e.length;
            for (std::size_t j = 0; j < keep; ++j) head[e.offset + j] = sig_byte(e, j);
        }
        ASSERT_EQ(match_header(head.data()), match_fixed(head.data(), rows)) << "round " << round;
    }
}

TEST(IdentifyFile, ResultsThroughTheCEntryPoint) {
    type_info info{"untouched", "untouched", "untouched"};
    EXPECT_EQ(identify_file(test::native_path(test::temp_dir() + "/does-not-exist").c_str(), &info, 0), 1);
    EXPECT_STREQ(info.name, "untouched");

    bytes zip(700, 0x20);
    put(zip, 0, zip_magic);
    const std::string path = test::write_file("plain.zip", zip);
    EXPECT_EQ(identify_file(path.c_str(), &info, 0), 0);
    EXPECT_STREQ(info.name, "ZIP");
    EXPECT_EQ(identify_file(path.c_str(), &info, id_force_sfx | 2), 0);   // bits other than 0 are ignored
    EXPECT_STREQ(info.name, "ZIP SFX");

    EXPECT_EQ(identify_file(test::write_file("empty", {}).c_str(), &info, 0), 0);
    EXPECT_STREQ(info.name, "-- unknown --");
}

}  // namespace
