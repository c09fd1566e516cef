// ARJ archives by Debian's arj, one per method, and Commons Compress's, read byte for byte as
// 7-Zip extracts them; garbled files, volumes, damaged copies, and an archive after a PE stub
// reached by the walk from the executable's overlay.
#include <gtest/gtest.h>

#include "tests/containers/members.h"

namespace {

std::string fixture(const std::string& name) { return test::native_path(std::string(LEGACY_FIXTURES) + "/" + name); }

TEST(Arj, EachMethodAsSevenZipExtractsIt) {
    for (const char* name : {"method0.arj", "method1.arj", "method2.arj", "method3.arj", "method4.arj", "commons/bla.arj"}) {
        const test::read_container c = test::read_all(fixture(name));
        ASSERT_EQ(c.opened, open_result::ok) << name << ": " << c.reason;
        EXPECT_FALSE(c.damaged) << name << ": " << c.reason;
        EXPECT_EQ(test::whole_members(c), test::seven_zip(LEGACY_FIXTURES, name)) << name;
    }
}

TEST(Arj, GarbledFilesAreEncrypted) {
    const test::read_container c = test::read_all(fixture("garbled.arj"));
    ASSERT_EQ(c.opened, open_result::ok) << c.reason;
    EXPECT_EQ(c.members.size(), test::files_under(fixture("content")).size());
    for (const test::read_member& m : c.members) EXPECT_TRUE(m.encrypted) << m.name;
}

// Each volume gives the parts of files it holds, their bytes those of the file at that place;
// a part that goes on in another volume fails as it ends, saying so.
TEST(Arj, VolumesGiveTheirPartsAndFailWhereFilesGoOn) {
    const std::map<std::string, test::bytes> content = test::files_under(fixture("content"));
    std::map<std::string, test::bytes> joined;
    std::size_t split = 0;
    for (const char* volume : {"volume.arj", "volume.a01", "volume.a02", "volume.a03"}) {
        const test::read_container c = test::read_all(fixture(volume));
        ASSERT_EQ(c.opened, open_result::ok) << volume << ": " << c.reason;
        EXPECT_FALSE(c.damaged) << volume;
        for (const test::read_member& m : c.members) {
            EXPECT_EQ(m.failed, m.size < 0) << volume << " " << m.name;
            split += m.failed;
            joined[m.name].insert(joined[m.name].end(), m.data.begin(), m.data.end());
        }
    }
    EXPECT_GT(split, 0u);
    EXPECT_EQ(joined, content);
}

// A byte flipped in the last file's data fails it by its CRC; the archive cut short gives the
// files before the cut, then is damaged.
TEST(Arj, DamageFailsMembersNeverTheWalk) {
    const test::read_container flipped = test::read_all(fixture("method1-flipped.arj"));
    ASSERT_EQ(flipped.opened, open_result::ok);
    EXPECT_FALSE(flipped.damaged);
    ASSERT_FALSE(flipped.members.empty());
    for (std::size_t i = 0; i < flipped.members.size(); ++i)
        EXPECT_EQ(flipped.members[i].failed, i + 1 == flipped.members.size()) << flipped.members[i].name;

    const test::read_container cut = test::read_all(fixture("method1-cut.arj"));
    ASSERT_EQ(cut.opened, open_result::ok);
    EXPECT_TRUE(cut.damaged);
    const std::map<std::string, test::bytes> content = test::files_under(fixture("content"));
    ASSERT_GE(cut.members.size(), 2u);
    for (const test::read_member& m : cut.members) {
        if (!m.failed) {
            EXPECT_EQ(m.data, content.at(m.name)) << m.name;
        }
    }
}

// ARJ32's SFX programs carry the archive after their PE sections: the walk reaches it from the
// overlay, as it reaches any SFX's archive.
TEST(Arj, WalkReachesAnArchiveInAnExecutablesOverlay) {
    std::vector<std::string> expected{"range>"};
    for (const test::read_member& m : test::read_all(fixture("method1.arj")).members) expected.push_back("range>" + m.name + ">");
    EXPECT_EQ(test::walk_routes(fixture("arj-sfx.exe")), expected);
}

}  // namespace
