// Name hashing and the ignore-list reader, on lists written as files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/ignore_list.h"
#include "tests/support.h"

namespace {

// Reads text as a list file (written in binary, so CR LF reaches the reader as such).
ignore_table read_list(const std::string& text, std::size_t* stored = nullptr) {
    static int n = 0;
    const std::string path = test::write_file("ignore" + std::to_string(++n) + ".lst", test::bytes(text.begin(), text.end()));
    ignore_table t;
    t.fill(-1);
    std::FILE* f = std::fopen(path.c_str(), "r");
    EXPECT_NE(f, nullptr);
    const std::size_t count = read_ignore_list(f, t);
    std::fclose(f);
    if (stored) *stored = count;
    return t;
}

bool listed(const ignore_table& t, const std::string& name) { return is_ignored(t, name_hash(name.c_str())) == 1; }

TEST(NameHash, SignedBytesAndWrapAround) {
    EXPECT_EQ(name_hash(""), 0);
    EXPECT_EQ(name_hash("abc"), 96354);
    EXPECT_EQ(name_hash("\xE9"), -23);
    EXPECT_EQ(name_hash("a\xE9"), 97 * 31 - 23);
    // Eleven bytes go far past 2^32: the sum wraps as 32-bit arithmetic does.
    EXPECT_EQ(name_hash("entropy.dll"), -591173145);
    EXPECT_NE(name_hash("Entropy.dll"), name_hash("entropy.dll"));
}

TEST(IgnoreList, LinesThatAreNotNames) {
    std::size_t stored;
    const ignore_table t = read_list("abc\n#comment.dll\nabcd\nentropy.dll\nabcd", &stored);
    EXPECT_EQ(stored, 2u);
    EXPECT_TRUE(listed(t, "abcd"));          // 4 characters and its newline: a name
    EXPECT_TRUE(listed(t, "entropy.dll"));
    EXPECT_FALSE(listed(t, "abc"));          // 4 with its newline: too short
    EXPECT_FALSE(listed(t, "#comment.dll"));
    EXPECT_FALSE(listed(t, "Entropy.dll"));  // names compare case-sensitively
    EXPECT_EQ(t[2], 0);                      // the rest of the table is cleared
}

TEST(IgnoreList, LastLineWithoutNewline) {
    std::size_t stored;
    EXPECT_FALSE(listed(read_list("abcd", &stored), "abcd"));
    EXPECT_EQ(stored, 0u);
    EXPECT_TRUE(listed(read_list("entropy.dll"), "entropy.dll"));
}

TEST(IgnoreList, CrLfLinesReadAsOneNewline) {
    std::size_t stored;
    const ignore_table t = read_list("carver.dll\r\nabc\r\nabcd\r\n", &stored);
    EXPECT_EQ(stored, 2u);
    EXPECT_TRUE(listed(t, "carver.dll"));
    EXPECT_TRUE(listed(t, "abcd"));
    EXPECT_FALSE(listed(t, "carver.dll\r"));
}

TEST(IgnoreList, LongLineArrivesInPieces) {
    const std::string line(1500, 'x');
    std::size_t stored;
    const ignore_table t = read_list(line + "\nnext.dll\n", &stored);
    EXPECT_EQ(stored, 3u);
    EXPECT_TRUE(listed(t, line.substr(0, 1023)));
    EXPECT_TRUE(listed(t, line.substr(1023)));
    EXPECT_FALSE(listed(t, line));
    EXPECT_TRUE(listed(t, "next.dll"));
}

TEST(IgnoreList, AtMost64NamesStored) {
    std::string text;
    for (int i = 0; i < 70; ++i) text += "plugin" + std::to_string(i) + ".dll\n";
    std::size_t stored;
    const ignore_table t = read_list(text, &stored);
    EXPECT_EQ(stored, 64u);
    EXPECT_TRUE(listed(t, "plugin0.dll"));
    EXPECT_TRUE(listed(t, "plugin63.dll"));
    EXPECT_FALSE(listed(t, "plugin64.dll"));
    EXPECT_FALSE(listed(t, "plugin69.dll"));
}

TEST(IgnoreList, LookupStopsAtFirstEmptySlot) {
    ignore_table t{};
    t[0] = name_hash("a.dll");
    t[2] = name_hash("b.dll");
    EXPECT_EQ(is_ignored(t, name_hash("a.dll")), 1);
    EXPECT_EQ(is_ignored(t, name_hash("b.dll")), 0);
    EXPECT_EQ(is_ignored(t, 0), 0);
}

}  // namespace
