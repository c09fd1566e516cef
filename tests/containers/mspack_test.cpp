// Microsoft's formats through libmspack: each file's members, named and read byte for byte as
// 7-Zip (help files, cabinets) and msexpand (SZDD) give them, or as the data that went in.
#include <gtest/gtest.h>

#include "tests/containers/members.h"

namespace {

std::string fixture(const std::string& name) { return test::native_path(std::string(CONTAINER_FIXTURES) + "/" + name); }

TEST(Mspack, HelpFileAndCabinetAsSevenZipExtractsThem) {
    for (const char* name : {"help.chm", "libmspack/mszip_lzx_qtm.cab"}) {
        const test::read_container c = test::read_all(fixture(name));
        ASSERT_EQ(c.opened, open_result::ok) << name << ": " << c.reason;
        EXPECT_FALSE(c.damaged) << name;
        EXPECT_EQ(test::whole_members(c), test::seven_zip(CONTAINER_FIXTURES, name)) << name;
    }
}

// An SZDD file's one member is named from the file's own name and the letter its header
// keeps; KWAJ's by the name its header stores. All hold numbers.txt.
TEST(Mspack, SingleFilesHoldWhatWentIn) {
    const test::bytes numbers = test::read_file(fixture("content/numbers.txt"));
    ASSERT_FALSE(numbers.empty());
    const std::pair<const char*, const char*> cases[] = {
        {"numbers.txt_", "numbers.txt"},          {"numbers-stored.kwj", "NUMBERS.TXT"},
        {"numbers-xor.kwj", "NUMBERS.TXT"},       {"numbers-mszip.kwj", "NUMBERS.TXT"},
    };
    for (const auto& [file, member] : cases) {
        const test::read_container c = test::read_all(fixture(file));
        ASSERT_EQ(c.opened, open_result::ok) << file << ": " << c.reason;
        ASSERT_EQ(c.members.size(), 1u) << file;
        EXPECT_EQ(c.members[0].name, member) << file;
        EXPECT_EQ(c.members[0].data, numbers) << file;
    }
    // msexpand, the peer, wrote the same bytes.
    EXPECT_EQ(test::read_file(fixture("extracted/msexpand/x.tx")), numbers);
}

// A help file whose names libmspack's tests left blank: the members it can read, and a failed
// read for each of the others, never a crash or a guess.
TEST(Mspack, DamagedHelpFileFailsMemberByMember) {
    const test::read_container c = test::read_all(fixture("libmspack/cve-2018-14680-blank-filenames.chm"));
    ASSERT_EQ(c.opened, open_result::ok) << c.reason;
    std::size_t failed = 0;
    for (const test::read_member& m : c.members) failed += m.failed;
    EXPECT_GT(c.members.size(), 0u);
    EXPECT_GT(failed, 0u);
}

}  // namespace
