// NSIS installers made by makensis (each compressor, solid and not, Unicode and ANSI, signed,
// padded, changed by rcedit, several folders and sections), two from the published layout (the
// x86 branch filter, NSIS 2's string codes), one built by others (Debian's win32-loader) and
// installer data cut out of its installer: each member named as 7-Zip lists it and read byte for
// byte as 7-Zip extracts it; damaged copies give a damaged container or a failed member.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <thread>

#include "tests/containers/members.h"

namespace fs = std::filesystem;

namespace {

std::string fixture(const std::string& name) { return test::native_path(std::string(NSIS_FIXTURES) + "/" + name); }

// The paths a 7-Zip (7z: p7zip 16.02, 7zz: 7-Zip 22.01) lists in the installer name, in its
// order, as the fixtures' script had it list them.
std::vector<std::string> listed(const std::string& tool, const std::string& name) {
    return test::lines(test::slurp(fixture("extracted/" + tool + "-list/" + name)));
}

// What that 7-Zip extracted from it, by name.
std::map<std::string, test::bytes> extracted(const std::string& tool, const std::string& name) {
    const std::map<std::string, test::bytes> out = test::files_under(fixture("extracted/" + tool + "/" + name));
    EXPECT_FALSE(out.empty()) << tool << " extracted nothing from " << name;
    return out;
}

std::vector<std::string> names_of(const test::read_container& c) {
    std::vector<std::string> out;
    for (const test::read_member& m : c.members) out.push_back(m.name);
    return out;
}

// Every member by name (a later one of the same name replaces the first, as an extraction does).
std::map<std::string, test::bytes> data_of(const test::read_container& c) {
    std::map<std::string, test::bytes> out;
    for (const test::read_member& m : c.members) out[m.name] = m.data;
    return out;
}

// The same names with the same bytes, each difference named (the files themselves are too long to print).
void expect_same(const std::map<std::string, test::bytes>& ours, const std::map<std::string, test::bytes>& theirs,
                 const std::string& what) {
    std::vector<std::string> a, b;
    for (const auto& [name, data] : ours) a.push_back(name);
    for (const auto& [name, data] : theirs) b.push_back(name);
    EXPECT_EQ(a, b) << what;
    for (const auto& [name, data] : ours) {
        const auto other = theirs.find(name);
        if (other != theirs.end()) {
            EXPECT_TRUE(data == other->second) << what << ": " << name << " differs";
        }
    }
}

const test::read_member* member(const test::read_container& c, const std::string& name) {
    for (const test::read_member& m : c.members)
        if (m.name == name) return &m;
    return nullptr;
}

struct installer {
    const char* file;
    bool solid;
};

class Installers : public testing::TestWithParam<installer> {};

TEST_P(Installers, ListedAndReadAsSevenZipDoes) {
    const std::string name = GetParam().file, file = fixture(name);
    ASSERT_TRUE(fs::exists(file)) << file;
    const test::read_container c = test::read_all(file);
    ASSERT_EQ(c.opened, open_result::ok) << c.reason;
    EXPECT_FALSE(c.damaged) << c.reason;
    ASSERT_FALSE(c.members.empty());
    EXPECT_EQ(names_of(c), listed("7z", name));
    EXPECT_EQ(names_of(c), listed("7zz", name));
    for (const test::read_member& m : c.members) {
        EXPECT_FALSE(m.failed) << m.name;
        // A solid stream gives every item's length before its bytes.
        if (GetParam().solid) {
            EXPECT_GE(m.size, 0) << m.name;
        }
        if (m.size >= 0) {
            EXPECT_EQ(m.size, static_cast<std::int64_t>(m.data.size())) << m.name;
        }
    }
    expect_same(data_of(c), extracted("7z", name), "7z");
    expect_same(data_of(c), extracted("7zz", name), "7zz");
}

INSTANTIATE_TEST_SUITE_P(Nsis, Installers,
                         testing::Values(installer{"nsis-zlib.exe", false}, installer{"nsis-bzip2.exe", false},
                                         installer{"nsis-lzma.exe", false}, installer{"nsis-zlib-solid.exe", true},
                                         installer{"nsis-bzip2-solid.exe", true}, installer{"nsis-lzma-solid.exe", true},
                                         installer{"nsis-lzma-ansi.exe", false}, installer{"nsis-zlib-ansi.exe", false},
                                         installer{"nsis-signed.exe", true}, installer{"nsis-padded.exe", true},
                                         installer{"nsis-rcedit.exe", true}, installer{"nsis-tree-zlib.exe", false},
                                         installer{"nsis-tree-bzip2-solid.exe", true},
                                         installer{"nsis-tree-lzma-solid.exe", true},
                                         installer{"nsis-tree-lzma-ansi.exe", false}, installer{"nsis-bcj.exe", true},
                                         installer{"nsis-tree-nsis2.exe", false}, installer{"nsis-shared-large.exe", true},
                                         installer{"nsis-tree-zlib.nsis", false},
                                         installer{"win32-loader.exe", true}),
                         [](const testing::TestParamInfo<installer>& i) {
                             std::string s = i.param.file;
                             for (char& ch : s)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

// What the tree installers hold, by the script that made them: the file installed twice and
// the one under a second name come from one block, each with all its bytes; the uninstaller is
// the stub with its own data, and without the stub (the data cut out) named as 7-Zip names it.
TEST(Nsis, SharedBlocksGiveEveryEntryItsBytes) {
    const test::bytes numbers = test::read_file(fixture("content/numbers.txt"));
    const test::bytes hello = {'h', 'e', 'l', 'l', 'o', '\n'};
    for (const char* file : {"nsis-tree-lzma-solid.exe", "nsis-tree-zlib.exe", "nsis-tree-zlib.nsis"}) {
        const test::read_container c = test::read_all(fixture(file));
        ASSERT_EQ(c.opened, open_result::ok) << file << ": " << c.reason;
        for (const char* name : {"numbers.txt", "extras/numbers.txt"}) {
            const test::read_member* m = member(c, name);
            ASSERT_NE(m, nullptr) << file << ": " << name;
            EXPECT_TRUE(m->data == numbers) << file << ": " << name;
        }
        for (const char* name : {"tree/a.txt", "extras/renamed.txt", "$PLUGINSDIR/helper.txt"}) {
            const test::read_member* m = member(c, name);
            ASSERT_NE(m, nullptr) << file << ": " << name;
            EXPECT_TRUE(m->data == hello) << file << ": " << name;
        }
        const bool cut = fs::path(file).extension() == ".nsis";
        EXPECT_NE(member(c, cut ? "uninstall.exe.nsis" : "uninstall.exe"), nullptr) << file;
    }
}

// Installers read on threads that then end, as the command line's jobs and a library caller's
// threads do: the decoders and buffers each read leaves for the next outlive the thread that
// made them, and a thread's end releases nothing twice (under Windows a thread's own storage is
// gone before the destructors of what it holds run).
TEST(Nsis, ThreadsThatReadInstallersEnd) {
    const char* files[] = {"nsis-tree-lzma-solid.exe", "nsis-tree-bzip2-solid.exe"};
    const std::map<std::string, test::bytes> want[] = {data_of(test::read_all(fixture(files[0]))),
                                                       data_of(test::read_all(fixture(files[1])))};
    ASSERT_FALSE(want[0].empty() || want[1].empty());
    for (int round = 0; round < 4; ++round) {
        std::vector<std::thread> threads;
        std::vector<int> same(8, 0);
        for (std::size_t t = 0; t < same.size(); ++t)
            threads.emplace_back([&, t] {
                same[t] = data_of(test::read_all(fixture(files[t % 2]))) == want[t % 2];
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(std::count(same.begin(), same.end(), 1), static_cast<long>(same.size())) << "round " << round;
    }
}

std::size_t first_header(const test::bytes& d) {
    static const unsigned char sig[] = {0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l', 's', 'o', 'f', 't'};
    const auto at = std::search(d.begin(), d.end(), std::begin(sig), std::end(sig));
    return static_cast<std::size_t>(at - d.begin()) - 4;
}

std::uint32_t le32_at(const test::bytes& d, std::size_t at) {
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}

void put_le32(test::bytes& d, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A deflate stream whose first byte is FF starts a block of the reserved type: zlib stops there.
TEST(Nsis, DamagedHeaderIsADamagedContainer) {
    test::bytes d = test::read_file(fixture("nsis-tree-zlib.exe"));
    ASSERT_FALSE(d.empty());
    const std::size_t at = first_header(d);
    d[at + 28 + 4] = 0xFF;
    const test::read_container c = test::read_all(test::write_file("nsis-damaged-header.exe", d));
    EXPECT_EQ(c.opened, open_result::damaged);
    EXPECT_FALSE(c.reason.empty());

    // NSIS's bzip2 stream starts with its first block's mark.
    test::bytes b = test::read_file(fixture("nsis-tree-bzip2-solid.exe"));
    ASSERT_FALSE(b.empty());
    b[first_header(b) + 28] = 0;
    EXPECT_EQ(test::read_all(test::write_file("nsis-damaged-bzip2.exe", b)).opened, open_result::damaged);
}

// A file's block damaged in a non-solid installer fails that member alone.
TEST(Nsis, DamagedBlockFailsItsMemberAlone) {
    test::bytes d = test::read_file(fixture("nsis-tree-zlib.exe"));
    ASSERT_FALSE(d.empty());
    // The header's block, then numbers.txt's, then big.txt's (compressed, as a text that large is).
    const std::size_t blocks = first_header(d) + 28 + 4 + (le32_at(d, first_header(d) + 28) & 0x7FFFFFFF);
    const std::size_t big = blocks + 4 + (le32_at(d, blocks) & 0x7FFFFFFF);
    ASSERT_TRUE(le32_at(d, big) & 0x80000000u);
    d[big + 4] = 0xFF;
    const test::read_container c = test::read_all(test::write_file("nsis-damaged-block.exe", d));
    ASSERT_EQ(c.opened, open_result::ok) << c.reason;
    EXPECT_FALSE(c.damaged);
    const std::map<std::string, test::bytes> expected = extracted("7z", "nsis-tree-zlib.exe");
    for (const test::read_member& m : c.members) {
        EXPECT_EQ(m.failed, m.name == "big.txt") << m.name;
        if (!m.failed) {
            EXPECT_TRUE(m.data == expected.at(m.name)) << m.name;
        }
    }
}

// Installers cut in the middle of their data, their first header saying so (a cut-off download
// whose lengths were mended): a solid stream gives what it holds, a failed member where it
// ends and a damaged container after it; a non-solid one fails each block past the cut.
TEST(Nsis, CutDataFailsFromWhereItEnds) {
    for (const char* name : {"nsis-tree-lzma-solid.exe", "nsis-tree-zlib.exe"}) {
        test::bytes d = test::read_file(fixture(name));
        ASSERT_FALSE(d.empty()) << name;
        const std::size_t at = first_header(d);
        const std::size_t keep = at + (le32_at(d, at + 24) * 3 / 5);
        d.resize(keep);
        put_le32(d, at, le32_at(d, at) | 4);   // no CRC after the data
        put_le32(d, at + 24, static_cast<std::uint32_t>(keep - at));
        const test::read_container c = test::read_all(test::write_file(std::string("cut-") + name, d));
        ASSERT_EQ(c.opened, open_result::ok) << name << ": " << c.reason;
        const bool solid = std::string(name).find("solid") != std::string::npos;
        EXPECT_EQ(c.damaged, solid) << name;
        const std::map<std::string, test::bytes> expected = extracted("7z", name);
        std::size_t failed = 0;
        for (const test::read_member& m : c.members) {
            if (m.failed) ++failed;
            else EXPECT_EQ(m.data, expected.at(m.name)) << name << ": " << m.name;
        }
        EXPECT_TRUE(c.members.front().data == expected.at("numbers.txt")) << name;
        if (solid) {
            EXPECT_EQ(failed, 1u) << name;
        } else {
            EXPECT_GT(failed, 1u) << name;
        }
    }
}

}  // namespace
