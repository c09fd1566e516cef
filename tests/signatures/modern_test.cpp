// The shipped table of modern formats through `tesmor --modern`: files made by the real tools,
// every row of the table alone in a neutral file, and the rows --list-formats adds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support.h"

namespace fs = std::filesystem;
using test::bytes;
using test::lines;
using test::run_cli;

namespace {

const std::string unknown = "-- unknown --";

struct sig_row {
    std::string table;
    std::size_t offset = 0;
    bytes signature;
    std::string type, extension, credit, mime;
    int line = 0;
};

bytes parse_hex(const std::string& text) {
    bytes out;
    std::string pair;
    for (char c : text) {
        if (c == ' ') continue;
        pair += c;
        if (pair.size() == 2) {
            out.push_back(static_cast<unsigned char>(std::stoul(pair, nullptr, 16)));
            pair.clear();
        }
    }
    EXPECT_TRUE(pair.empty()) << "odd number of hex digits in " << text;
    return out;
}

// The table read as any other program reads the format: seven TAB-separated fields a row,
// blank lines and '#' lines skipped.
std::vector<sig_row> shipped_rows() {
    std::ifstream in(TESMOR_MODERN_SIG);
    EXPECT_TRUE(in) << "cannot read " << TESMOR_MODERN_SIG;
    std::vector<sig_row> rows;
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) {
        const std::size_t first = text.find_first_not_of(" \t");
        if (first == std::string::npos || text[first] == '#') continue;
        std::vector<std::string> f(1);
        for (char c : text)
            if (c == '\t') f.emplace_back();
            else f.back().push_back(c);
        if (f.size() != 7) {
            ADD_FAILURE() << "line " << n << " has " << f.size() << " fields";
            continue;
        }
        rows.push_back({f[0], std::stoul(f[1]), parse_hex(f[2]), f[3], f[4], f[5], f[6], n});
    }
    return rows;
}

std::string json_field(const std::string& line, const std::string& key) {
    const std::string open = "\"" + key + "\": \"";
    std::size_t i = line.find(open);
    if (i == std::string::npos) return "(no " + key + " in " + line + ")";
    std::string out;
    for (i += open.size(); i < line.size() && line[i] != '"'; ++i) out += line[i] == '\\' ? line[++i] : line[i];
    return out;
}

// Large enough that the first and the last 64 KiB, where header and tail rows look, do not meet.
constexpr std::size_t neutral_size = 2 * 65536 + 16;
constexpr std::size_t sfx_size = 4096, sfx_at = 1024;
constexpr std::size_t sfx_window = 204800, sfx_margin = 25;

bool is_executable(const bytes& f) { return f.size() > 512 && f[0] == 'M' && f[1] == 'Z'; }

// The row's bytes where it looks for them, in a file of spaces (an executable for sfx rows).
bytes neutral_file(const sig_row& r) {
    if (r.table == "sfx") {
        bytes f(sfx_size, ' ');
        f[0] = 'M', f[1] = 'Z';
        std::copy(r.signature.begin(), r.signature.end(), f.begin() + sfx_at);
        return f;
    }
    bytes f(neutral_size, ' ');
    const std::size_t at = r.table == "tail" ? f.size() - r.offset : r.offset;
    std::copy(r.signature.begin(), r.signature.end(), f.begin() + static_cast<std::ptrdiff_t>(at));
    return f;
}

bool holds_at(const bytes& f, std::size_t at, const bytes& sig) {
    return at <= f.size() && sig.size() <= f.size() - at && std::equal(sig.begin(), sig.end(), f.begin() + static_cast<std::ptrdiff_t>(at));
}

// Where the row's bytes first stand in f as identification looks for them, or npos.
std::size_t found_at(const sig_row& r, const bytes& f) {
    if (r.table == "header") return holds_at(f, r.offset, r.signature) ? r.offset : std::string::npos;
    if (r.table == "tail") return r.offset <= f.size() && holds_at(f, f.size() - r.offset, r.signature) ? 0 : std::string::npos;
    const std::size_t window = std::min(f.size(), sfx_window);
    for (std::size_t p = 0; p + sfx_margin < window; ++p)
        if (holds_at(f, p, r.signature)) return p;
    return std::string::npos;
}

// The answer the table should give for f: executables go through the sfx rows only (earliest
// position first), other files through the header rows and then the tail rows, in file order.
std::string table_answer(const std::vector<sig_row>& rows, const bytes& f) {
    if (is_executable(f)) {
        std::size_t best = std::string::npos;
        std::string type = unknown;
        for (const sig_row& r : rows)
            if (r.table == "sfx" && found_at(r, f) < best) best = found_at(r, f), type = r.type;
        return type;
    }
    for (const char* table : {"header", "tail"})
        for (const sig_row& r : rows)
            if (r.table == table && found_at(r, f) != std::string::npos) return r.type;
    return unknown;
}

TEST(ModernTable, EveryRowAloneIsFoundAndNoBuiltInAnswerChanges) {
    const std::vector<sig_row> rows = shipped_rows();
    ASSERT_FALSE(rows.empty());
    std::vector<bytes> files;
    std::vector<std::string> paths;
    for (const sig_row& r : rows) {
        files.push_back(neutral_file(r));
        paths.push_back(test::write_file("row-" + std::to_string(r.line) + ".bin", files.back()));
    }
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), paths.begin(), paths.end());
    const test::run_result without = run_cli(args);
    args.insert(args.begin(), "--modern");
    const test::run_result with = run_cli(args);
    ASSERT_EQ(with.code, 0) << with.err;
    EXPECT_EQ(with.err, "") << "the shipped table loads without a warning";
    const auto before = lines(without.out), after = lines(with.out);
    ASSERT_EQ(after.size(), rows.size());
    ASSERT_EQ(before.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string old_type = json_field(before[i], "type"), new_type = json_field(after[i], "type");
        EXPECT_EQ(new_type, table_answer(rows, files[i])) << "row of line " << rows[i].line << " (" << rows[i].type << ")";
        if (old_type != unknown) {
            EXPECT_EQ(new_type, old_type) << "a built-in answer changed, line " << rows[i].line;
        }
    }
}

TEST(ModernTable, MimeTypesAreListedByTheSharedMimeInfo) {
    std::ifstream in("/usr/share/mime/packages/freedesktop.org.xml");
    ASSERT_TRUE(in) << "shared-mime-info is not installed";
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const sig_row& r : shipped_rows())
        if (r.mime != "application/octet-stream") {
            EXPECT_NE(xml.find("<mime-type type=\"" + r.mime + "\">"), std::string::npos) << r.mime << ", line " << r.line;
        }
}

TEST(ModernTable, ListFormatsAddsTheRowsAndKeepsTheBuiltInOnes) {
    const test::run_result builtin = run_cli({"--list-formats"}), modern = run_cli({"--list-formats", "--modern"});
    ASSERT_EQ(builtin.code, 0);
    ASSERT_EQ(modern.code, 0) << modern.err;
    // Table by table as the built-in rows are listed, each in file order; a format once.
    std::vector<std::string> expected;
    std::set<std::string> seen;
    const std::vector<sig_row> rows = shipped_rows();
    for (const char* table : {"sfx", "header", "tail"})
        for (const sig_row& r : rows) {
            const std::string line = r.table + '\t' + r.type + '\t' + r.extension + '\t' + r.credit;
            if (r.table == table && seen.insert(line).second) expected.push_back(line);
        }
    // The built-in lines stay, in their order; what else is listed is the table's rows.
    const auto old_lines = lines(builtin.out);
    std::size_t kept = 0;
    std::vector<std::string> added;
    for (const std::string& l : lines(modern.out)) {
        if (kept < old_lines.size() && l == old_lines[kept]) ++kept;
        else added.push_back(l);
    }
    EXPECT_EQ(kept, old_lines.size());
    EXPECT_EQ(added, expected);
}

// A file made by a real tool: its type with --modern, and the built-in answer without it.
struct made_file {
    const char* name;
    const char* type;
    const char* builtin;
};

void PrintTo(const made_file& m, std::ostream* os) { *os << m.name; }

class MadeByTool : public testing::TestWithParam<made_file> {};

TEST_P(MadeByTool, NamedWithModernAndAsBeforeWithout) {
    const made_file m = GetParam();
    const std::string path = std::string(TESMOR_MODERN_FIXTURES) + "/" + m.name;
    if (!fs::exists(path)) GTEST_SKIP() << m.name << " was not made: its tool is not installed";
    const test::run_result with = run_cli({"--modern", "--json", path});
    ASSERT_EQ(with.code, 0) << with.err;
    EXPECT_EQ(with.err, "");
    EXPECT_EQ(json_field(with.out, "type"), m.type);
    EXPECT_EQ(json_field(run_cli({"--json", path}).out, "type"), m.builtin);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MadeByTool,
    testing::Values(made_file{"numbers.xz", "XZ", "-- unknown --"},
                    made_file{"numbers-0.lzma", "LZMA (lzma-alone)", "-- unknown --"},
                    made_file{"numbers-6.lzma", "LZMA (lzma-alone)", "-- unknown --"},
                    made_file{"numbers.zst", "Zstandard", "-- unknown --"},
                    made_file{"numbers-pzstd.zst", "Zstandard/LZ4 skippable frame", "-- unknown --"},
                    made_file{"numbers.lz4", "LZ4", "-- unknown --"},
                    made_file{"numbers-legacy.lz4", "LZ4 (legacy frame)", "-- unknown --"},
                    made_file{"numbers.lz", "LZIP", "-- unknown --"},
                    made_file{"numbers.lrz", "LRZIP", "-- unknown --"},
                    made_file{"archive.xar", "XAR", "-- unknown --"},
                    made_file{"image.sqsh", "SquashFS", "-- unknown --"},
                    made_file{"image.cramfs", "cramfs", "-- unknown --"},
                    made_file{"padded.cramfs", "cramfs", "-- unknown --"},
                    made_file{"archive.zpaq", "ZPAQ", "-- unknown --"},
                    made_file{"genisoimage.iso", "ISO 9660 CD-ROM image", "-- unknown --"},
                    made_file{"xorriso.iso", "ISO 9660 CD-ROM image", "-- unknown --"},
                    made_file{"pipable.wim", "WIM (pipable)", "-- unknown --"},
                    // Microsoft's WIM magic begins with the built-in "MSXIE" row's bytes: that answer stands.
                    made_file{"image.wim", "MSXIE", "MSXIE"},
                    made_file{"crawl.warc", "WARC (Web ARChive)", "-- unknown --"}),
    [](const testing::TestParamInfo<made_file>& i) {
        std::string n = i.param.name;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

}  // namespace
