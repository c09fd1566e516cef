// "tesmor entropy" end to end: its lines, JSON, errors, the block profile and the SVG plot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support.h"


namespace fs = std::filesystem;
using test::bytes;

using test::lines;
using test::run_result;
using test::slurp;

namespace {

run_result entropy(std::vector<std::string> args) {
    args.insert(args.begin(), "entropy");
    return test::run_cli(args);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string installer() {
    const std::string path = std::string(TESMOR_FIXTURES) + "/installer.exe";
    return fs::exists(path) ? path : "";
}

TEST(entropy_cli, prints_length_in_bytes_and_bits_and_the_verdict) {
    bytes all;
    for (int v = 0; v < 256; ++v) all.push_back(static_cast<unsigned char>(v));
    const run_result r = entropy({test::write_file("all.bin", all)});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Length: 256 bytes (2048 bits)\nEntropy: 8.0000 (packed)\n");
    EXPECT_EQ(r.err, "");
}

TEST(entropy_cli, json_at_exactly_the_threshold_is_not_packed) {
    bytes b;
    for (int v = 0; v < 32; ++v) b.insert(b.end(), 2, static_cast<unsigned char>(v));
    for (int v = 32; v < 96; ++v) b.push_back(static_cast<unsigned char>(v));
    const std::string path = test::write_file("half.bin", b);
    const run_result r = entropy({"--json", path});
    EXPECT_EQ(r.code, 0) << r.err;
    std::string json_path;
    for (char c : path) json_path += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_EQ(r.out, "{\"path\": \"" + json_path + "\", \"length\": 128, \"entropy\": 6.5, \"packed\": false, \"percent\": 81}\n");
}

TEST(entropy_cli, unreadable_files_fail_with_status_1_and_usage_errors_with_2) {
    const std::string empty = test::write_file("empty.bin", {});
    const std::string missing = test::temp_dir() + "/missing.bin";
    run_result r = entropy({empty});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Empty file `" + empty + "'"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    r = entropy({missing});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Cannot open file `" + missing + "'"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(missing));

    const std::vector<std::vector<std::string>> usage = {
        {}, {"--blocks", "0", empty}, {"--blocks", "x", empty}, {empty, empty}, {"--svg"}, {"--colour", empty}};
    for (const auto& args : usage) EXPECT_EQ(entropy(args).code, 2) << testing::PrintToString(args);
}

// A real installer: the stub and headers stand below the threshold, the compressed data above it.
TEST(entropy_cli, block_profile_of_an_installer_shows_where_packed_data_begins) {
    const std::string file = installer();
    if (file.empty()) GTEST_SKIP() << "makensis missing";
    const std::uint64_t size = fs::file_size(file);
    const run_result r = entropy({"--blocks", "8192", test::native_path(file)});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> l = lines(r.out);
    ASSERT_EQ(l.size(), 2 + (size + 8191) / 8192);
    double lowest = 8, highest = 0;
    for (std::size_t i = 2; i < l.size(); ++i) {
        std::uint64_t offset = 0;
        double h = -1;
        ASSERT_EQ(std::sscanf(l[i].c_str(), "%llu %lf", reinterpret_cast<unsigned long long*>(&offset), &h), 2) << l[i];
        EXPECT_EQ(offset, (i - 2) * 8192);
        lowest = std::min(lowest, h), highest = std::max(highest, h);
    }
    EXPECT_LT(lowest, 6.5);
    EXPECT_GT(highest, 6.5);

    const run_result j = entropy({"--json", "--blocks", "8192", test::native_path(file)});
    ASSERT_EQ(j.code, 0) << j.err;
    EXPECT_EQ(occurrences(j.out, "{\"offset\": "), l.size() - 2);
    EXPECT_NE(j.out.find("\"blocks\": [{\"offset\": 0, \"entropy\": "), std::string::npos) << j.out;
}

TEST(entropy_cli, svg_plot_is_well_formed_with_one_step_per_block_and_the_threshold) {
    const std::string file = installer();
    if (file.empty()) GTEST_SKIP() << "makensis missing";
    // A name with XML's special characters must still give a well-formed document.
    const std::string input = test::temp_dir() + "/a&b'c.exe";
    fs::copy_file(file, input, fs::copy_options::overwrite_existing);
    const std::string svg = test::temp_dir() + "/profile.svg";
    const run_result r = entropy({"--blocks", "4096", "--svg", svg, input});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string text = slurp(svg);
    const std::size_t blocks = (fs::file_size(file) + 4095) / 4096;
    const std::size_t polyline = text.find("<polyline");
    ASSERT_NE(polyline, std::string::npos);
    const std::string points = text.substr(polyline, text.find("/>", polyline) - polyline);
    EXPECT_EQ(occurrences(points, ","), 2 * blocks);
    EXPECT_NE(text.find("Entropy (bits per byte)"), std::string::npos);
    EXPECT_NE(text.find("File offset"), std::string::npos);
    EXPECT_NE(text.find("a&amp;b&apos;c.exe"), std::string::npos);
    EXPECT_NE(text.find("stroke-dasharray"), std::string::npos) << "no threshold line";
#ifndef _WIN32
    if (std::system("command -v xmllint >/dev/null") == 0) {
        EXPECT_EQ(std::system(("xmllint --noout '" + svg + "'").c_str()), 0);
    }
#endif

#ifndef _WIN32
    // Bytes that are not UTF-8 in the name, overlong forms and surrogates included, become '?'.
    const std::string odd = test::temp_dir() + "/x\xC0\xAF\xED\xA0\x80\xC3\xA9.exe";
    fs::copy_file(file, odd, fs::copy_options::overwrite_existing);
    ASSERT_EQ(entropy({"--svg", svg, odd}).code, 0);
    EXPECT_NE(slurp(svg).find("Entropy of x?????\xC3\xA9.exe"), std::string::npos);
    if (std::system("command -v xmllint >/dev/null") == 0) {
        EXPECT_EQ(std::system(("xmllint --noout '" + svg + "'").c_str()), 0);
    }
#endif

    const run_result bad = entropy({"--svg", test::temp_dir() + "/no-such-folder/p.svg", input});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("cannot write"), std::string::npos) << bad.err;
}

}  // namespace
