// Bad inputs for the converter, each with the answer it gets: garbage PE headers, output
// that cannot be written, and start offsets as people type them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/carver/run_job.h"
#include "tests/support.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using test::bytes;

namespace {

std::uint32_t get32(const bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24; }
unsigned get16(const bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }
void put32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
}
void put16(bytes& b, std::size_t at, unsigned v) { b[at] = v & 0xFF, b[at + 1] = v >> 8 & 0xFF; }

// A real executable built by the tests, and where its headers stand.
struct pe {
    bytes b;
    std::size_t nt, sections, table, alignment_at;
    std::size_t furthest;   // section table entry whose raw data ends last
};

pe read_stub() {
    pe p{test::read_file(SFX_STUB), 0, 0, 0, 0, 0};
    if (p.b.size() < 64) return p;
    p.nt = get32(p.b, 60);
    p.sections = get16(p.b, p.nt + 6);
    p.table = p.nt + 24 + get16(p.b, p.nt + 20);
    p.alignment_at = p.nt + 24 + 36;
    std::uint32_t end = 0;
    for (std::size_t i = 0; i < p.sections; ++i) {
        const std::size_t s = p.table + i * 40;
        if (get32(p.b, s + 16) && get32(p.b, s + 20) + get32(p.b, s + 16) > end) {
            end = get32(p.b, s + 20) + get32(p.b, s + 16);
            p.furthest = s;
        }
    }
    return p;
}

bytes zip_archive() { return test::read_file(std::string(TESMOR_FIXTURES) + "/zip.zip"); }

std::string hex(std::uint64_t v) {
    char s[32];
    std::snprintf(s, sizeof s, "0x%08llX", static_cast<unsigned long long>(v));
    return s;
}

struct pe_case {
    const char* name;
    std::function<void(pe&)> spoil;   // applied to the stub with a ZIP archive appended
    // First log line; STUB stands for the stub's size as the log writes it.
    std::string line;
    int stub_delta;                   // the overlay found at the stub's size plus this
};

std::ostream& operator<<(std::ostream& os, const pe_case& c) { return os << c.name; }

class GarbagePe : public testing::TestWithParam<pe_case> {};

TEST_P(GarbagePe, OverlayMethodAnswers) {
    const pe_case& c = GetParam();
    pe p = read_stub();
    const bytes zip = zip_archive();
    if (p.b.size() < 64 || zip.empty()) GTEST_SKIP() << "no stub executable or zip.zip here";
    const std::size_t stub_size = p.b.size();
    p.b.insert(p.b.end(), zip.begin(), zip.end());
    c.spoil(p);
    const std::string in = test::write_file(std::string("garbage-") + c.name + ".exe", p.b);
    const carver_test::outcome o = carver_test::convert(in, std::nullopt, in + ".out");
    ASSERT_FALSE(o.lines.empty());
    std::string want = c.line;
    if (const auto at = want.find("STUB"); at != std::string::npos) want.replace(at, 4, hex(stub_size + c.stub_delta));
    EXPECT_EQ(o.lines[0], want);
    EXPECT_EQ(o.done, want.rfind("PE overlay found", 0) == 0 ? 1 : 0);
    if (o.done) {
        const bytes out = test::read_file(in + ".out");
        EXPECT_EQ(out, bytes(p.b.begin() + static_cast<long>(stub_size + c.stub_delta), p.b.end())) << "a byte-exact suffix";
    }
}

const char* const not_pe = "Error: input file is not Win32 PE !\r\n";
const char* const no_overlay = "PE overlay is not found...\r\n";

// The section whose data ends last, its end moved one byte before the aligned end.
void unaligned_end(pe& p) { put32(p.b, p.furthest + 16, get32(p.b, p.furthest + 16) - 1); }

INSTANTIATE_TEST_SUITE_P(Headers, GarbagePe, testing::Values(
    pe_case{"intact", [](pe&) {}, "PE overlay found at offset STUB (ZIP archive)\r\n", 0},
    pe_case{"truncated_dos_header", [](pe& p) { p.b.resize(63); }, not_pe, 0},
    pe_case{"e_lfanew_past_the_end", [](pe& p) { put32(p.b, 60, static_cast<std::uint32_t>(p.b.size())); }, not_pe, 0},
    pe_case{"e_lfanew_huge", [](pe& p) { put32(p.b, 60, 0xFFFFFFF0u); }, not_pe, 0},
    pe_case{"no_sections", [](pe& p) { put16(p.b, p.nt + 6, 0); }, not_pe, 0},
    pe_case{"65535_sections", [](pe& p) { put16(p.b, p.nt + 6, 65535); }, not_pe, 0},
    pe_case{"section_table_past_the_end", [](pe& p) { p.b.resize(p.table + 20); }, not_pe, 0},
    pe_case{"optional_header_size_0", [](pe& p) { put16(p.b, p.nt + 20, 0); }, not_pe, 0},
    // A file alignment that is no power of two leaves the end of the data unrounded.
    pe_case{"alignment_0", [](pe& p) { unaligned_end(p), put32(p.b, p.alignment_at, 0); },
            "PE overlay found at offset STUB (unknown type)\r\n", -1},
    pe_case{"alignment_3", [](pe& p) { unaligned_end(p), put32(p.b, p.alignment_at, 3); },
            "PE overlay found at offset STUB (unknown type)\r\n", -1},
    pe_case{"alignment_rounds_up", [](pe& p) { unaligned_end(p); }, "PE overlay found at offset STUB (ZIP archive)\r\n", 0},
    // 0xFFFFFE00 + 0x400 is past 4 GiB, not 0x200: wrapping would cut from inside the headers.
    pe_case{"pointer_plus_size_past_32_bits", [](pe& p) {
        put32(p.b, p.furthest + 20, 0xFFFFFE00u), put32(p.b, p.furthest + 16, 0x400);
    }, no_overlay, 0},
    // No section has raw data: nothing is taken for an overlay, rather than the whole file.
    pe_case{"overlay_would_be_the_whole_file", [](pe& p) {
        for (std::size_t i = 0; i < p.sections; ++i) put32(p.b, p.table + i * 40 + 16, 0);
    }, no_overlay, 0}
), [](const auto& info) { return std::string(info.param.name); });

TEST(BadOutput, FolderThatDoesNotExist) {
    const bytes zip = zip_archive();
    if (zip.empty()) GTEST_SKIP() << "no zip.zip here";
    const std::string in = test::write_file("to-missing-folder.bin", zip);
    const carver_test::outcome o = carver_test::convert(in, 0, test::temp_dir() + "/no/such/folder/out.zip");
    EXPECT_EQ(o.done, 0);
    ASSERT_EQ(o.lines.size(), 2u);
    EXPECT_EQ(o.lines[1], "Error: cannot open output file !\r\n");
}

#ifndef _WIN32
TEST(BadOutput, ReadOnlyFolder) {
    if (geteuid() == 0 && std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv to drop root";
    const bytes zip = zip_archive();
    if (zip.empty()) GTEST_SKIP() << "no zip.zip here";
    const std::string dir = test::temp_dir() + "/read-only";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(test::temp_dir(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    const std::string in = test::write_file("to-read-only.bin", zip);
    fs::permissions(in, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Root writes anywhere: the run drops to nobody.
    const std::string prefix = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const test::run_result r = test::run_cli({"carve", "-o", dir + "/out.zip", in}, "", prefix);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Found ZIP archive at offset 0x00000000\nError: cannot open output file !\n");
    EXPECT_FALSE(fs::exists(dir + "/out.zip"));
}

// A full disk: a 64 KiB tmpfs takes the first part of a larger archive, and that is reported.
TEST(BadOutput, FullDiskLeavesNoOutputAndSaysSo) {
    const bytes zip = zip_archive();
    if (zip.empty()) GTEST_SKIP() << "no zip.zip here";
    const std::string mnt = test::temp_dir() + "/small-disk";
    fs::create_directories(mnt);
    if (geteuid() != 0 || mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    bytes data(300 * 1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    data.insert(data.begin(), zip.begin(), zip.begin() + 4);   // a ZIP header at 0, then 300 KiB
    const std::string in = test::write_file("big-for-small-disk.bin", data);
    // An earlier output of that name survives the failed conversion whole.
    const bytes earlier{'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    test::write_file(mnt + "/out.zip", earlier);   // an absolute name stays as it is
    const carver_test::outcome o = carver_test::convert(in, 0, mnt + "/out.zip");
    const bytes left = test::read_file(mnt + "/out.zip");
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(mnt)) entries += e.is_regular_file();
    umount(mnt.c_str());
    EXPECT_EQ(o.done, 0);
    ASSERT_EQ(o.lines.size(), 2u);
    EXPECT_EQ(o.lines[1], "Error: cannot write output file !\r\n");
    EXPECT_EQ(left, earlier) << "the existing output is untouched";
    EXPECT_EQ(entries, 1u) << "no partial file is left behind";
}
#endif

struct offset_case {
    const char* name;
    const char* from;
    int code;
    std::string out;   // standard output; AT stands for the archive's offset
};

std::ostream& operator<<(std::ostream& os, const offset_case& c) { return os << c.name; }

class TypedOffset : public testing::TestWithParam<offset_case> {};

TEST_P(TypedOffset, SearchesOrRefuses) {
    const offset_case& c = GetParam();
    const bytes zip = zip_archive();
    if (zip.empty()) GTEST_SKIP() << "no zip.zip here";
    bytes file(0x1A2B + 5 + zip.size(), 0x20);
    std::copy(zip.begin(), zip.end(), file.begin() + 0x1A2B + 5);
    const std::string in = test::write_file(std::string("offset-") + c.name + ".exe", file);
    const std::string out = test::temp_dir() + "/offset-" + c.name + ".zip";
    const test::run_result r = test::run_cli({"carve", "--from", c.from, "-o", test::native_path(out), test::native_path(in)});
    EXPECT_EQ(r.code, c.code) << r.err;
    std::string want = c.out;
    if (const auto at = want.find("AT"); at != std::string::npos) want.replace(at, 2, hex(0x1A2B + 5).substr(2));
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(fs::exists(out), c.code == 0);
}

INSTANTIATE_TEST_SUITE_P(Offsets, TypedOffset, testing::Values(
    offset_case{"plain", "1a2b", 0, "Found ZIP archive at offset 0xAT\nDone.\n"},
    offset_case{"zero_x_prefix", "0x1A2B", 1, "Error: incorrect hexademical number `0x1A2B' !\n"},
    offset_case{"leading_space", " 1A2B", 1, "Error: incorrect hexademical number ` 1A2B' !\n"},
    offset_case{"trailing_space", "1A2B ", 1, "Error: incorrect hexademical number `1A2B ' !\n"},
    offset_case{"sixteen_digits", "0000000000001A2B", 0, "Found ZIP archive at offset 0xAT\nDone.\n"},
    offset_case{"seventeen_digits", "00000000000001A2B", 1, "Error: incorrect hexademical number `00000000000001A2B' !\n"},
    offset_case{"past_the_end_of_the_file", "100000", 1, "No archives found...\n"},
    // Past what a file offset can hold: the seek fails, and says so.
    offset_case{"largest_sixteen_digits", "FFFFFFFFFFFFFFFF", 1, "Error: cannot seek input file to offset 0xFFFFFFFFFFFFFFFF !\n"}
), [](const auto& info) { return std::string(info.param.name); });

// Sixteen digits reach past 4 GiB: the search starts there and finds what stands there.
TEST(TypedOffsetPast4GiB, SearchStartsThere) {
    const bytes zip = zip_archive();
    if (zip.empty()) GTEST_SKIP() << "no zip.zip here";
    const std::string in = test::write_file("past-4-gib.bin", bytes(16, 0x20));
    std::error_code ec;
    fs::resize_file(in, (std::uint64_t{1} << 32) + 16, ec);
    if (ec) GTEST_SKIP() << "no sparse file here";
    {
        std::FILE* f = std::fopen(in.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fwrite(zip.data(), 1, zip.size(), f);
        std::fclose(f);
    }
    const std::string out = test::temp_dir() + "/past-4-gib.zip";
    const test::run_result r = test::run_cli({"carve", "--from", "0000000100000000", "-o", test::native_path(out), test::native_path(in)});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Found ZIP archive at offset 0x100000010\nDone.\n");
    EXPECT_EQ(test::read_file(out), zip);
    fs::remove(in);
}

}  // namespace
