// ZIP archives with imploded or Deflate64 members: Commons Compress's imploded ZIPs (each
// dictionary and tree count) and its Deflate64 one, and those 7-Zip writes, every member read
// byte for byte as 7-Zip extracts it; what we leave to libarchive, encrypted members, and
// damaged copies.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/containers/members.h"

namespace {

std::string fixture(const std::string& name) { return test::native_path(std::string(LEGACY_FIXTURES) + "/" + name); }

TEST(LegacyZip, MembersAsSevenZipExtractsThem) {
    for (const char* name : {"commons/imploding-4Kdict-2trees.zip", "commons/imploding-8Kdict-3trees.zip",
                             "commons/COMPRESS-380.zip", "deflate64-7z.zip", "deflate64-7zz.zip", "mixed.zip"}) {
        const test::read_container c = test::read_all(fixture(name));
        ASSERT_EQ(c.opened, open_result::ok) << name << ": " << c.reason;
        EXPECT_FALSE(c.damaged) << name << ": " << c.reason;
        EXPECT_EQ(test::whole_members(c), test::seven_zip(LEGACY_FIXTURES, name)) << name;
    }
}

// PKZIP 1.x's archive of Moby Dick: 134 imploded members and one shrunk (method 1), which we
// do not read; it fails alone, and the members after it are read.
TEST(LegacyZip, AMethodWeLackFailsItsMemberAlone) {
    const std::string moby = fixture("commons/moby-imploded.zip");
    const test::read_container c = test::read_all(moby);
    ASSERT_EQ(c.opened, open_result::ok) << c.reason;
    EXPECT_FALSE(c.damaged);
    std::map<std::string, test::bytes> extracted = test::seven_zip(LEGACY_FIXTURES, "commons/moby-imploded.zip"), read;
    std::vector<std::string> failed;
    for (const test::read_member& m : c.members) {
        if (m.failed) failed.push_back(m.name);
        else read[m.name] = m.data;
    }
    EXPECT_EQ(failed, std::vector<std::string>{"moby.122"});
    extracted.erase("moby.122");
    EXPECT_EQ(read.size(), 134u);
    EXPECT_EQ(read, extracted);
}

// After an SFX's stub, as zip -A leaves it (the directory's offsets counted from the file's
// start, not the archive's), the archive is read whole from its local headers.
TEST(LegacyZip, SelfExtractorsArchiveWhole) {
    std::vector<std::string> expected{"range>"};
    for (const test::read_member& m : test::read_all(fixture("mixed.zip")).members) expected.push_back("range>" + m.name + ">");
    EXPECT_EQ(test::walk_routes(fixture("mixed-sfx.exe")), expected);
}

// A ZIP with no imploded or Deflate64 member is libarchive's.
TEST(LegacyZip, OtherZipsAreLeftToLibarchive) {
    EXPECT_EQ(test::read_all(fixture("deflate.zip")).opened, open_result::none);
}

// Traditional PKWARE encryption and WinZip's AES: named and flagged, never read.
TEST(LegacyZip, EncryptedMembersAreNamedNotRead) {
    const test::read_container c = test::read_all(fixture("secret.zip"));
    ASSERT_EQ(c.opened, open_result::ok) << c.reason;
    ASSERT_EQ(c.members.size(), 3u);
    for (const test::read_member& m : c.members) {
        EXPECT_EQ(m.encrypted, m.name != "numbers.txt") << m.name;
        EXPECT_FALSE(m.failed) << m.name;
        if (!m.encrypted) {
            EXPECT_EQ(m.data, test::read_file(fixture("content/numbers.txt")));
        }
    }
}

// A byte flipped inside a member's packed data fails that member (its CRC, or its codes) and
// no other; an archive cut short gives the members before the cut, then says it is damaged.
TEST(LegacyZip, DamageFailsMembersNeverTheWalk) {
    const std::pair<const char*, const char*> flipped[] = {{"mixed-flipped.zip", "far.txt"},
                                                           {"commons/moby-imploded-flipped.zip", "moby.1"}};
    for (const auto& [file, name] : flipped) {
        const std::string member = name;   // a binding no lambda may name in C++20
        const test::read_container c = test::read_all(fixture(file));
        ASSERT_EQ(c.opened, open_result::ok) << file;
        EXPECT_FALSE(c.damaged) << file;
        const auto m = std::find_if(c.members.begin(), c.members.end(), [&](const test::read_member& x) { return x.name == member; });
        ASSERT_NE(m, c.members.end()) << file;
        EXPECT_TRUE(m->failed) << file;
    }
    const test::read_container cut = test::read_all(fixture("mixed-cut.zip"));
    ASSERT_EQ(cut.opened, open_result::ok) << cut.reason;
    EXPECT_TRUE(cut.damaged);
    const std::map<std::string, test::bytes> whole = test::seven_zip(LEGACY_FIXTURES, "mixed.zip");
    ASSERT_GE(cut.members.size(), 2u);
    for (const test::read_member& m : cut.members) {
        if (!m.failed) {
            EXPECT_EQ(m.data, whole.at(m.name)) << m.name;
        }
    }
    EXPECT_FALSE(cut.members[1].failed) << cut.members[1].name;
}

}  // namespace
