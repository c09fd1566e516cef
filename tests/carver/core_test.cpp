// The converter's core on files made for each case: the offset text, the body search
// (block borders, ACE, start offsets), the PE overlay, the output name and its refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "run_job.h"
#include "tests/support.h"

namespace fs = std::filesystem;
using carver_test::convert;
using carver_test::outcome;
using test::bytes;

namespace {

constexpr std::size_t block = carve_block;

const bytes zip_magic{0x50, 0x4B, 0x03, 0x04};
const bytes rar_magic{0x52, 0x61, 0x72, 0x21};
const bytes sevenzip_magic{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
const bytes ace_text{0x2A, 0x2A, 0x41, 0x43, 0x45, 0x2A, 0x2A};

std::string hex_offset(std::uint64_t v) {
    char s[32];
    std::snprintf(s, sizeof s, "0x%08llX", static_cast<unsigned long long>(v));
    return s;
}

bytes tail_of(const bytes& b, std::size_t from) { return bytes(b.begin() + static_cast<long>(from), b.end()); }

std::string unique_name(const std::string& stem) {
    static int n = 0;
    return stem + "-" + std::to_string(++n);
}

// ---- The offset field ----

struct offset_case {
    const char* text;
    bool valid;
    std::uint64_t value;
};

void PrintTo(const offset_case& c, std::ostream* os) { *os << c.text; }

class OffsetText : public testing::TestWithParam<offset_case> {};

TEST_P(OffsetText, AcceptsUpToSixteenHexDigitsAndNothingElse) {
    const offset_case& c = GetParam();
    std::uint64_t v = 12345;
    EXPECT_EQ(parse_offset(c.text, &v), c.valid);
    if (c.valid) {
        EXPECT_EQ(v, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OffsetText, testing::Values(
    offset_case{"1A2B", true, 0x1A2B},
    offset_case{"1a2b", true, 0x1A2B},
    offset_case{"", true, 0},
    offset_case{"00000000", true, 0},
    offset_case{"100000000", true, 0x100000000},
    offset_case{"FFFFFFFFFFFFFFFF", true, 0xFFFFFFFFFFFFFFFF},
    offset_case{"1G", false, 0},
    offset_case{"12345678Z", false, 0},        // a ninth character is checked too
    offset_case{"10000000000000000", false, 0}, // 17 digits
    offset_case{" 1", false, 0},
    offset_case{"-1", false, 0}));

TEST(OffsetText, ARefusedTextIsTheRunsOnlyLine) {
    const std::string in = test::write_file("offset-refused.bin", test::bytes(100, 'x'));
    carver_test::session s;
    const carver_test::outcome o = s.run_typed(in, "1G");
    EXPECT_FALSE(o.done);
    EXPECT_EQ(o.lines, std::vector<std::string>{"Error: incorrect hexademical number `1G' !\r\n"});
    EXPECT_EQ(s.run_typed(in, "").lines.front(), "No archives found...\r\n") << "an empty text is offset 0";
}

// ---- The body search ----

// A reference for carve_find: every position, every archive row in order.
int plain_find(const unsigned char* b, std::size_t n, std::size_t* pos) {
    if (n < carve_window + 1) return 0;
    for (std::size_t p = 0; p + carve_window < n; ++p) {
        for (std::size_t r = 1; r <= carve_archive_rows; ++r) {
            const sig_entry& e = carve_table[r];
            bool same = true;
            for (std::size_t k = 0; k < e.length && same; ++k) same = b[p + e.offset + k] == (e.signature[k] ^ sig_mask);
            if (same) {
                *pos = p;
                return static_cast<int>(r);
            }
        }
    }
    return 0;
}

// Every kernel this processor runs (byte pairs, 16 and 32 positions at a time), through the
// converter's table, against the plain loop: rows at an offset (ACE) make the earliest position
// differ from the earliest signature, which the vector kernels must still get right.
TEST(CarveFind, AgreesWithThePlainLoop) {
    std::mt19937 rng(6);
    // Mostly bytes of the signatures, so that partial and overlapping headers are common.
    bytes alphabet{0x00, 0xFF};
    for (std::size_t r = 1; r <= carve_archive_rows; ++r)
        for (std::size_t k = 0; k < carve_table[r].length; ++k) alphabet.push_back(carve_table[r].signature[k] ^ sig_mask);
    for (int round = 0; round < 20000; ++round) {
        const std::size_t n = round < 19990 ? rng() % 80 : 20000 + rng() % 5000;
        bytes b(n);
        for (auto& x : b) x = alphabet[rng() % alphabet.size()];
        if (round % 3 == 0 && n > 20) {   // whole headers, sometimes two close together
            for (int k = 0; k < 2; ++k) {
                const sig_entry& e = carve_table[1 + rng() % carve_archive_rows];
                const std::size_t at = rng() % (n - carve_window);
                for (std::size_t i = 0; i < e.length; ++i) b[at + e.offset + i] = e.signature[i] ^ sig_mask;
            }
        }
        std::size_t plain_pos = SIZE_MAX;
        const int plain = plain_find(b.data(), n, &plain_pos);
        std::size_t fast_pos = SIZE_MAX;
        ASSERT_EQ(carve_find(b.data(), n, &fast_pos), plain) << "round " << round;
        if (plain) {
            ASSERT_EQ(fast_pos, plain_pos) << "round " << round;
        }
        if (n < carve_window + 1) continue;
        for (search_kernel k : {search_kernel::pairs, search_kernel::ssse3, search_kernel::avx2}) {
            if (!search_kernel_available(k)) continue;
            std::size_t pos = SIZE_MAX;
            const int row = search_table(sigdb::carve_index, b.data(), n, n - carve_window - 1, &pos, k);
            ASSERT_EQ(row + 1, plain) << "round " << round << " kernel " << static_cast<int>(k);
            if (plain) {
                ASSERT_EQ(pos, plain_pos) << "round " << round << " kernel " << static_cast<int>(k);
            }
        }
    }
}

struct placed {
    std::size_t at;
    bytes what;
};

struct search_case {
    const char* name;
    std::size_t size;
    std::vector<placed> content;
    std::uint64_t start;
    std::int64_t found;   // -1: nothing
    const char* format;
};

void PrintTo(const search_case& c, std::ostream* os) { *os << c.name; }

class Search : public testing::TestWithParam<search_case> {};

TEST_P(Search, FindsTheFirstHeaderFromTheStart) {
    const search_case& c = GetParam();
    bytes file(c.size, 0);
    for (const placed& p : c.content) std::copy(p.what.begin(), p.what.end(), file.begin() + static_cast<long>(p.at));
    const std::string in = test::write_file(unique_name(c.name), file);
    const outcome o = convert(in, c.start);
    if (c.found < 0) {
        EXPECT_EQ(o.lines, std::vector<std::string>{"No archives found...\r\n"});
        EXPECT_EQ(o.done, 0);
        EXPECT_EQ(o.output_name, "");
        return;
    }
    const std::vector<std::string> expect{
        std::string("Found ") + c.format + " at offset " + hex_offset(static_cast<std::uint64_t>(c.found)) + "\r\n",
        "Done.\r\n"};
    EXPECT_EQ(o.lines, expect);
    EXPECT_EQ(o.done, 1);
    EXPECT_EQ(test::read_file(o.output_name), tail_of(file, static_cast<std::size_t>(c.found)));
}

// The second block of a search from 0 starts 14 bytes before the first one ends.
INSTANTIATE_TEST_SUITE_P(Cases, Search, testing::Values(
    search_case{"at_0", 100, {{0, zip_magic}}, 0, 0, "ZIP archive"},
    search_case{"input_of_14", 14, {{0, zip_magic}}, 0, -1, nullptr},
    search_case{"input_of_15", 15, {{0, zip_magic}}, 0, 0, "ZIP archive"},
    search_case{"before_border", 2 * block, {{block - 15, zip_magic}}, 0, block - 15, "ZIP archive"},
    search_case{"just_across_border", 2 * block, {{block - 14, zip_magic}}, 0, block - 14, "ZIP archive"},
    search_case{"across_border", 2 * block, {{block - 2, zip_magic}}, 0, block - 2, "ZIP archive"},
    search_case{"at_border", 2 * block, {{block, zip_magic}}, 0, block, "ZIP archive"},
    search_case{"across_second_border", 3 * block, {{2 * block - 16, sevenzip_magic}}, 0, 2 * block - 16, "7-ZIP arhcive"},
    search_case{"ace", 2000, {{1007, ace_text}}, 0, 1000, "ACE archive"},
    search_case{"ace_before_later_zip", 2000, {{1003, zip_magic}, {1007, ace_text}}, 0, 1000, "ACE archive"},
    search_case{"ace_text_across_border", 2 * block, {{block - 3, ace_text}}, 0, block - 10, "ACE archive"},
    search_case{"earliest_of_two", 2000, {{500, rar_magic}, {400, zip_magic}}, 0, 400, "ZIP archive"},
    search_case{"from_offset", 0x3000, {{10, zip_magic}, {0x1A30, sevenzip_magic}}, 0x1A2B, 0x1A30, "7-ZIP arhcive"},
    search_case{"start_at_header", 0x3000, {{0x1A2B, rar_magic}}, 0x1A2B, 0x1A2B, "RAR archive"},
    search_case{"start_past_end", 100, {{0, zip_magic}}, 200, -1, nullptr},
    search_case{"start_14_before_end", 100, {{86, zip_magic}}, 86, -1, nullptr},
    search_case{"start_15_before_end", 100, {{85, zip_magic}}, 85, 85, "ZIP archive"}),
    [](const testing::TestParamInfo<search_case>& i) { return std::string(i.param.name); });

// Several threads take the blocks in turn: the same answer as one thread wherever the first
// header stands (in any thread's block, across a border, before a header another thread finds
// first), and when a read fails before or after it.
TEST(SearchThreads, AnswerAsOneThreadDoes) {
    const std::size_t size = 40 * block + 77;
    struct layout {
        const char* name;
        std::vector<placed> content;
        std::uint64_t start;
        std::uint64_t fails_from;   // reads of bytes from here on fail
        int code;
        std::uint64_t at;           // where the answer's data starts
    };
    constexpr std::uint64_t never = UINT64_MAX;
    const std::vector<layout> layouts{
        {"none", {}, 0, never, TESMOR_E_NO_ARCHIVE, 0},
        {"first_block", {{100, zip_magic}}, 0, never, TESMOR_OK, 100},
        {"second_block", {{block + 5, rar_magic}}, 0, never, TESMOR_OK, block + 5},
        {"across_border", {{17 * block - 2, zip_magic}}, 0, never, TESMOR_OK, 17 * block - 2},
        {"ace_across_border", {{9 * block - 3, ace_text}}, 0, never, TESMOR_OK, 9 * block - 10},
        {"before_a_later_blocks_header", {{30 * block + 1, zip_magic}, {3 * block + 50, sevenzip_magic}}, 0, never,
         TESMOR_OK, 3 * block + 50},
        {"adjacent_blocks", {{12 * block + 10, rar_magic}, {12 * block - 20, zip_magic}}, 0, never, TESMOR_OK,
         12 * block - 20},
        {"last_position", {{size - 15, zip_magic}}, 0, never, TESMOR_OK, size - 15},
        {"from_offset", {{100, zip_magic}, {20 * block + 3, rar_magic}}, 1000, never, TESMOR_OK, 20 * block + 3},
        {"read_fails_before_header", {{25 * block, zip_magic}}, 0, 20 * block, TESMOR_E_READ, 0},
        {"read_fails_after_header", {{5 * block, zip_magic}}, 0, 20 * block, TESMOR_OK, 5 * block},
    };
    struct failing {
        const bytes* data;
        std::uint64_t fails_from;
    };
    for (const layout& l : layouts) {
        bytes file(size, 0x11);
        for (const placed& p : l.content) std::copy(p.what.begin(), p.what.end(), file.begin() + static_cast<long>(p.at));
        failing f{&file, l.fails_from};
        const byte_source src{&f, static_cast<std::int64_t>(size), [](void* ctx, std::uint64_t offset, void* buf, std::size_t n) {
            const auto* f = static_cast<const failing*>(ctx);
            if (offset + n > f->fails_from) return -1LL;
            return test::memory_read_at(const_cast<bytes*>(f->data), offset, buf, n);
        }};
        for (unsigned threads : {1u, 2u, 3u, 5u, 8u}) {
            carve_found found{};
            EXPECT_EQ(carve_search(src, l.start, threads, &found), l.code) << l.name << ", " << threads << " threads";
            if (l.code == TESMOR_OK) {
                EXPECT_EQ(found.offset, l.at) << l.name << ", " << threads << " threads";
            }
        }
    }
}

// ---- The PE overlay ----

void put16(bytes& b, std::size_t at, unsigned v) {
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8 & 0xFF;
}

void put32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = v >> (8 * i) & 0xFF;
}

struct section {
    std::uint32_t at, size;
};

// n sections of 0x200 bytes each, from 0x1000 on.
std::vector<section> sections(unsigned n) {
    std::vector<section> s;
    for (unsigned i = 0; i < n; ++i) s.push_back({0x1000 + 0x200 * i, 0x200});
    return s;
}

struct pe_case {
    const char* name;
    std::vector<section> table;
    std::uint32_t body_end;   // where the overlay begins
    bytes overlay;
    const char* line;         // the line after which the data is written, or the only line
    const char* extension;    // null when nothing is written
    unsigned magic = 0x10B;
    std::uint32_t alignment = 0x200;
    void (*spoil)(bytes&) = nullptr;
};

void PrintTo(const pe_case& c, std::ostream* os) { *os << c.name; }

// DOS header, "PE\0\0", file header, optional header and section table, laid out as a
// linker does; the bytes of the sections are filler.
bytes make_pe(const pe_case& c) {
    const std::size_t nt = 64, opt = c.magic == 0x20B ? 240 : 224;
    const std::size_t headers = nt + 24 + opt + 40 * c.table.size();
    bytes b(std::max<std::size_t>(headers, c.body_end), 0xCC);
    std::fill(b.begin(), b.begin() + static_cast<long>(headers), 0);
    b[0] = 'M', b[1] = 'Z';
    put32(b, 60, nt);
    b[nt] = 'P', b[nt + 1] = 'E';
    put16(b, nt + 4, c.magic == 0x20B ? 0x8664 : 0x14C);
    put16(b, nt + 6, static_cast<unsigned>(c.table.size()));
    put16(b, nt + 20, static_cast<unsigned>(opt));
    put16(b, nt + 24, c.magic);
    put32(b, nt + 24 + 36, c.alignment);
    for (std::size_t i = 0; i < c.table.size(); ++i) {
        const std::size_t s = nt + 24 + opt + 40 * i;
        b[s] = '.', b[s + 1] = 's';
        put32(b, s + 16, c.table[i].size);
        put32(b, s + 20, c.table[i].at);
    }
    b.insert(b.end(), c.overlay.begin(), c.overlay.end());
    if (c.spoil) c.spoil(b);
    return b;
}

bytes zip_head() {
    bytes b = zip_magic;
    b.resize(40, 0x11);
    return b;
}

constexpr char not_pe[] = "Error: input file is not Win32 PE !\r\n";
constexpr char no_overlay[] = "PE overlay is not found...\r\n";

class Overlay : public testing::TestWithParam<pe_case> {};

TEST_P(Overlay, IsFoundAfterTheFurthestSection) {
    const pe_case& c = GetParam();
    const bytes file = make_pe(c);
    const std::string in = test::write_file(unique_name(c.name) + ".exe", file);
    const outcome o = convert(in, std::nullopt);
    if (!c.extension) {
        EXPECT_EQ(o.lines, std::vector<std::string>{c.line});
        EXPECT_EQ(o.done, 0);
        EXPECT_FALSE(fs::exists(in + ".ovr") || fs::exists(in + ".zip") || fs::exists(in + ".dat"));
        return;
    }
    EXPECT_EQ(o.lines, (std::vector<std::string>{c.line, "Done.\r\n"}));
    EXPECT_EQ(o.output_name, in + c.extension);
    EXPECT_EQ(test::read_file(o.output_name), c.overlay);
}

INSTANTIATE_TEST_SUITE_P(Cases, Overlay, testing::Values(
    pe_case{"one_section", {{0x200, 0x200}}, 0x400, zip_head(), "PE overlay found at offset 0x00000400 (ZIP archive)\r\n", ".zip"},
    pe_case{"sixteen_sections", sections(16), 0x3000, zip_head(), "PE overlay found at offset 0x00003000 (ZIP archive)\r\n", ".zip"},
    pe_case{"twenty_sections", sections(20), 0x3800, zip_head(), "PE overlay found at offset 0x00003800 (ZIP archive)\r\n", ".zip"},
    pe_case{"3000_sections", sections(3000), 0x178000, zip_head(), "PE overlay found at offset 0x00178000 (ZIP archive)\r\n", ".zip"},
    pe_case{"pe32_plus", {{0x400, 0x200}}, 0x600, zip_head(), "PE overlay found at offset 0x00000600 (ZIP archive)\r\n", ".zip", 0x20B},
    pe_case{"out_of_order", {{0x800, 0x200}, {0x400, 0x200}, {0x600, 0x200}}, 0xA00, zip_head(),
            "PE overlay found at offset 0x00000A00 (ZIP archive)\r\n", ".zip"},
    pe_case{"rounded_to_alignment", {{0x200, 0x1F0}}, 0x400, zip_head(), "PE overlay found at offset 0x00000400 (ZIP archive)\r\n", ".zip"},
    pe_case{"alignment_0", {{0x200, 0x1F0}}, 0x3F0, zip_head(), "PE overlay found at offset 0x000003F0 (ZIP archive)\r\n", ".zip", 0x10B, 0},
    pe_case{"alignment_3", {{0x200, 0x1F0}}, 0x3F0, zip_head(), "PE overlay found at offset 0x000003F0 (ZIP archive)\r\n", ".zip", 0x10B, 3},
    pe_case{"empty_section_ignored", {{0x200, 0x200}, {0x5000, 0}}, 0x400, zip_head(),
            "PE overlay found at offset 0x00000400 (ZIP archive)\r\n", ".zip"},
    pe_case{"shorter_than_14", {{0x200, 0x200}}, 0x400, {0x50, 0x4B, 0x03, 0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9},
            "PE overlay found at offset 0x00000400 (unknown type)\r\n", ".ovr"},
    pe_case{"four_zero_bytes", {{0x200, 0x200}}, 0x400, bytes(20, 0), "PE overlay found at offset 0x00000400 (NSIS install data)\r\n", ".dat"},
    pe_case{"unknown_data", {{0x200, 0x200}}, 0x400, bytes(20, 0x42), "PE overlay found at offset 0x00000400 (unknown type)\r\n", ".ovr"},
    pe_case{"ends_at_last_section", {{0x200, 0x200}}, 0x400, {}, no_overlay, nullptr},
    pe_case{"ends_before_alignment", {{0x200, 0x1F0}}, 0x3F0, {}, no_overlay, nullptr},
    pe_case{"no_raw_data", {{0, 0}}, 0x400, zip_head(), no_overlay, nullptr},
    pe_case{"no_sections", {}, 0x400, zip_head(), not_pe, nullptr},
    pe_case{"not_mz", {{0x200, 0x200}}, 0x400, zip_head(), not_pe, nullptr, 0x10B, 0x200, [](bytes& b) { b[1] = 'X'; }},
    pe_case{"not_pe_signature", {{0x200, 0x200}}, 0x400, zip_head(), not_pe, nullptr, 0x10B, 0x200, [](bytes& b) { b[65] = 'X'; }},
    pe_case{"nt_headers_past_end", {{0x200, 0x200}}, 0x400, zip_head(), not_pe, nullptr, 0x10B, 0x200,
            [](bytes& b) { put32(b, 60, static_cast<std::uint32_t>(b.size() - 23)); }},
    pe_case{"optional_header_too_small", {{0x200, 0x200}}, 0x400, zip_head(), not_pe, nullptr, 0x10B, 0x200,
            [](bytes& b) { put16(b, 84, 39); }},
    pe_case{"unknown_optional_magic", {{0x200, 0x200}}, 0x400, zip_head(), not_pe, nullptr, 0x107},
    pe_case{"section_table_past_end", {{0x200, 0x200}}, 0x400, zip_head(), not_pe, nullptr, 0x10B, 0x200,
            [](bytes& b) { put16(b, 70, 65535); }},
    pe_case{"shorter_than_dos_header", {}, 0, {}, not_pe, nullptr, 0x10B, 0x200, [](bytes& b) { b.resize(63); }}),
    [](const testing::TestParamInfo<pe_case>& i) { return std::string(i.param.name); });

// ---- Output names and failures ----

// Filler with a zip header at 0x100.
bytes zip_sfx_bytes() {
    bytes b(0x100, 0x20);
    bytes z = zip_head();
    b.insert(b.end(), z.begin(), z.end());
    return b;
}

std::string zip_sfx(const std::string& name) { return test::write_file(unique_name(name), zip_sfx_bytes()); }

TEST(Output, ChosenNameIsUsedAsItStands) {
    const std::string in = zip_sfx("chosen");
    const std::string out = test::temp_dir() + "/" + unique_name("chosen-out");
    const outcome o = convert(in, 0, out);
    EXPECT_EQ(o.done, 1);
    EXPECT_EQ(o.output_name, out);
    EXPECT_EQ(o.shown, std::vector<std::string>{out});
    EXPECT_EQ(test::read_file(out), zip_head());
}

TEST(Output, AutomaticNameIsInputAndExtension) {
    const std::string in = zip_sfx("automatic");
    const outcome o = convert(in, 0);
    EXPECT_EQ(o.output_name, in + ".zip");
    EXPECT_EQ(o.shown, std::vector<std::string>{in + ".zip"});
    EXPECT_EQ(test::read_file(in + ".zip"), zip_head());
}

TEST(Output, SecondConvertRewritesTheSameFile) {
    carver_test::session dialog;
    const std::string in = zip_sfx("twice");
    ASSERT_EQ(dialog.run(in, 0).done, 1);
    test::write_file(fs::path(in + ".zip").filename().string(), bytes(5000, 'x'));
    const outcome second = dialog.run(in, 0);
    EXPECT_EQ(second.done, 1);
    EXPECT_EQ(second.output_name, in + ".zip");
    EXPECT_EQ(test::read_file(in + ".zip"), zip_head());
}

TEST(Output, InputFileIsNeverTheOutput) {
    const std::string in = zip_sfx("self");
    const bytes before = test::read_file(in);
    const fs::path p(in);
    fs::create_directories(p.parent_path() / "sub");
    std::vector<std::string> spellings{in, (p.parent_path() / "." / p.filename()).string(),
                                       (p.parent_path() / "sub" / ".." / p.filename()).string()};
#ifndef _WIN32
    const std::string link = in + ".link";
    fs::create_hard_link(in, link);
    spellings.push_back(link);
#endif
    for (const std::string& out : spellings) {
        const outcome o = convert(in, 0, out);
        EXPECT_EQ(o.done, 0) << out;
        EXPECT_EQ(o.lines, (std::vector<std::string>{"Found ZIP archive at offset 0x00000100\r\n",
                                                     "Error: output file is the input file !\r\n"}))
            << out;
        EXPECT_EQ(test::read_file(in), before) << out;
    }
}

TEST(Output, AutomaticNameLongerThan259IsRefused) {
    // The input's own path has 256 characters; with ".zip" the name would need 260.
    const std::size_t dir = test::temp_dir().size() + 1;
    ASSERT_LT(dir, 256u - 20);
    const std::string in = test::write_file(std::string(256 - dir, 'n'), zip_sfx_bytes());
    ASSERT_EQ(in.size(), 256u);
    const outcome o = convert(in, 0);
    EXPECT_EQ(o.lines, (std::vector<std::string>{"Found ZIP archive at offset 0x00000100\r\n",
                                                 "Error: output file name is too long !\r\n"}));
    EXPECT_EQ(o.output_name, "");
    EXPECT_FALSE(fs::exists(in + ".zip"));

    // One character less fits exactly.
    const std::string shorter = test::write_file(std::string(255 - dir, 'm'), zip_sfx_bytes());
    const outcome fits = convert(shorter, 0);
    EXPECT_EQ(fits.done, 1);
    EXPECT_EQ(fits.output_name.size(), 259u);
}

struct failure_case {
    const char* name;
    bool overlay;
    std::uint64_t start;
    const char* output;   // relative to the temp folder; "" automatic
    bool missing_input;
    std::vector<std::string> lines;
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class Failure : public testing::TestWithParam<failure_case> {};

TEST_P(Failure, IsReportedInTheLog) {
    const failure_case& c = GetParam();
    const std::string in = c.missing_input ? test::temp_dir() + "/does-not-exist" : zip_sfx(c.name);
    const std::string out = *c.output ? test::temp_dir() + "/" + c.output : "";
    const outcome o = c.overlay ? convert(in, std::nullopt, out) : convert(in, c.start, out);
    EXPECT_EQ(o.done, 0);
    EXPECT_EQ(o.lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, Failure, testing::Values(
    failure_case{"missing_input_search", false, 0, "", true, {"Error: cannot open input file !\r\n"}},
    failure_case{"missing_input_overlay", true, 0, "", true, {"Error: cannot open input file !\r\n"}},
    failure_case{"output_folder_missing", false, 0, "no-such-folder/out.zip", false,
                 {"Found ZIP archive at offset 0x00000100\r\n", "Error: cannot open output file !\r\n"}},
    failure_case{"offset_beyond_any_file", false, 0xFFFFFFFFFFFFFFFF, "", false,
                 {"Error: cannot seek input file to offset 0xFFFFFFFFFFFFFFFF !\r\n"}}),
    [](const testing::TestParamInfo<failure_case>& i) { return std::string(i.param.name); });

#ifndef _WIN32
// Sparse files: the holes read as zeros and take no disk space.
void write_sparse(const std::string& path, std::uint64_t size, const std::vector<std::pair<std::uint64_t, bytes>>& parts) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (const auto& [at, what] : parts) {
        ASSERT_EQ(fseeko(f, static_cast<off_t>(at), SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(what.data(), 1, what.size(), f), what.size());
    }
    ASSERT_EQ(ftruncate(fileno(f), static_cast<off_t>(size)), 0);
    std::fclose(f);
}

TEST(LargeFile, SearchAndOverlayPastFourGiB) {
    constexpr std::uint64_t four_gib = 0x100000000;
    const std::string dir = test::temp_dir();
    const bytes z = zip_head();

    const std::string big = dir + "/big-search";
    write_sparse(big, four_gib + 0x100 + z.size(), {{four_gib + 0x100, z}});
    for (std::uint64_t start : {std::uint64_t{0}, std::uint64_t{0xFFFFFFF0}}) {
        const outcome o = convert(big, start, dir + "/big-search.out");
        EXPECT_EQ(o.lines, (std::vector<std::string>{"Found ZIP archive at offset 0x100000100\r\n", "Done.\r\n"}));
        EXPECT_EQ(test::read_file(dir + "/big-search.out"), z);
    }

    // A section that ends past 4 GiB: its end must not wrap to a small offset.
    pe_case shape{"big_pe", {{0xFFFFF000, 0x2000}}, 0x400, {}, "", ""};
    const bytes headers = make_pe(shape);
    const std::string pe = dir + "/big.exe";
    write_sparse(pe, 0x100001000 + z.size(), {{0, headers}, {0x100001000, z}});
    const outcome o = convert(pe, std::nullopt);
    EXPECT_EQ(o.lines, (std::vector<std::string>{"PE overlay found at offset 0x100001000 (ZIP archive)\r\n", "Done.\r\n"}));
    EXPECT_EQ(test::read_file(pe + ".zip"), z);
    fs::remove(big);
    fs::remove(pe);
}
#endif

}  // namespace
