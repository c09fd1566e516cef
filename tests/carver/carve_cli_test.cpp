// "tesmor carve" end to end: its lines on standard output, the files it writes, exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support.h"


namespace fs = std::filesystem;
using test::bytes;

using test::run_result;

namespace {

run_result run_carve(std::vector<std::string> args) {
    args.insert(args.begin(), "carve");
    return test::run_cli(args);
}

// 0x1000 bytes of filler, then a zip header and 60 more bytes.
bytes sfx_bytes() {
    bytes b(0x1000, 0x20);
    const bytes z{0x50, 0x4B, 0x03, 0x04};
    b.insert(b.end(), z.begin(), z.end());
    b.resize(b.size() + 60, 0x33);
    return b;
}

struct cli_case {
    const char* name;
    std::vector<std::string> args;   // "FILE" and "OUT" stand for the input and a chosen output
    int code;
    const char* out;                 // standard output exactly; null for usage errors
    const char* written;             // the output file expected ("FILE.zip", "OUT"), or null
};

void PrintTo(const cli_case& c, std::ostream* os) { *os << c.name; }

class CarveCommand : public testing::TestWithParam<cli_case> {};

TEST_P(CarveCommand, PrintsTheLogAndExits) {
    const cli_case& c = GetParam();
    const std::string file = test::write_file(std::string("cli-") + c.name + ".exe", sfx_bytes());
    const std::string out = test::temp_dir() + "/cli-" + c.name + ".out";
    fs::remove(file + ".zip");
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "FILE" ? test::native_path(file) : a == "OUT" ? test::native_path(out) : a);
    const run_result r = run_carve(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.out) {
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find("tesmor: "), std::string::npos);
    }
    if (c.written) {
        const bytes all = sfx_bytes();
        EXPECT_EQ(test::read_file(std::string(c.written) == "OUT" ? out : file + ".zip"), bytes(all.begin() + 0x1000, all.end()));
    } else {
        EXPECT_FALSE(fs::exists(file + ".zip"));
        EXPECT_FALSE(fs::exists(out));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CarveCommand, testing::Values(
    cli_case{"search", {"FILE"}, 0, "Found ZIP archive at offset 0x00001000\nDone.\n", "FILE.zip"},
    cli_case{"from", {"--from", "FFF", "FILE"}, 0, "Found ZIP archive at offset 0x00001000\nDone.\n", "FILE.zip"},
    cli_case{"from_past_header", {"--from", "1001", "FILE"}, 1, "No archives found...\n", nullptr},
    cli_case{"from_empty", {"--from", "", "FILE"}, 0, "Found ZIP archive at offset 0x00001000\nDone.\n", "FILE.zip"},
    cli_case{"bad_offset", {"--from", "1G", "FILE"}, 1, "Error: incorrect hexademical number `1G' !\n", nullptr},
    cli_case{"output", {"-o", "OUT", "FILE"}, 0, "Found ZIP archive at offset 0x00001000\nDone.\n", "OUT"},
    cli_case{"output_is_input", {"-o", "FILE", "FILE"}, 1,
             "Found ZIP archive at offset 0x00001000\nError: output file is the input file !\n", nullptr},
    cli_case{"overlay_not_pe", {"--overlay", "FILE"}, 1, "Error: input file is not Win32 PE !\n", nullptr},
    cli_case{"no_file", {}, 2, nullptr, nullptr},
    cli_case{"two_files", {"FILE", "FILE"}, 2, nullptr, nullptr},
    cli_case{"from_without_value", {"FILE", "--from"}, 2, nullptr, nullptr},
    cli_case{"unknown_option", {"--fast", "FILE"}, 2, nullptr, nullptr},
    cli_case{"from_and_overlay", {"--overlay", "--from", "0", "FILE"}, 2, nullptr, nullptr}),
    [](const testing::TestParamInfo<cli_case>& i) { return std::string(i.param.name); });

TEST(CarveCommand, MissingInputIsReported) {
    const run_result r = run_carve({test::native_path(test::temp_dir() + "/no-such-file")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Error: cannot open input file !\n");
}

}  // namespace
