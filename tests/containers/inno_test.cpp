// Inno Setup installers built by the real compilers of 5.5.6 to 6.4.1 (make-inno-fixtures), each
// way of compressing: every member named and read byte for byte as the files the script compiled
// from, and as innoextract -e wrote them for the versions it reads (up to 6.1's data); the
// encrypted ones' members reported encrypted; damaged copies failing member by member, or as a
// whole, and never crashing. The names of constants and the CALL transform from their rules.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/formats/inno.h"
#include "tests/containers/members.h"

namespace fs = std::filesystem;

namespace {

std::string fixture(const std::string& name) { return test::native_path(std::string(INNO_FIXTURES) + "/" + name); }

// Why the installers are missing, as their script says.
std::string missing() {
    const std::string why = fixture("why");
    return fs::exists(why) ? test::slurp(why) : "make-inno-fixtures built no installers";
}

std::string installer(const std::string& compiler, const std::string& kind) {
    return fixture("inno-" + compiler + "-" + kind + ".exe");
}

// What each installer installs, by innoextract's names: the files it was compiled from.
std::map<std::string, test::bytes> compiled() {
    const std::string src = fixture("src") + "/";
    const test::bytes numbers = test::read_file(src + "numbers.txt"), readme = test::read_file(src + "docs/readme.txt");
    return {
        {"app/numbers.txt", numbers},
        {"app/copies/numbers.txt", numbers},
        {"app/empty.txt", {}},
        {"app/docs/readme.txt", readme},
        {"app/docs/café-ünï.txt", readme},
        {"userappdata/Tesmor/settings.ini", readme},
        {"app/docs/nested/deep/notes.txt", test::read_file(src + "docs/nested/deep/notes.txt")},
        {"app/bin/notepad.exe", test::read_file(src + "bin/notepad.exe")},
        {"tmp/random.bin", test::read_file(src + "data/random.bin")},
    };
}

// The names in which two sets of files differ (bytes are not printed).
std::string differences(const std::map<std::string, test::bytes>& a, const std::map<std::string, test::bytes>& b) {
    std::string out;
    for (const auto& [name, data] : a) {
        const auto other = b.find(name);
        if (other == b.end()) out += " only ours: " + name;
        else if (other->second != data) out += " differs: " + name;
    }
    for (const auto& [name, data] : b)
        if (!a.count(name)) out += " missing: " + name;
    return out;
}

// What innoextract extracted from the installer NAME when the fixtures were made (their script
// runs it, a Linux program), by name.
std::map<std::string, test::bytes> innoextract(const std::string& name) {
    const std::string dir = fixture("extracted/" + name);
    if (!fs::exists(dir)) {
        ADD_FAILURE() << name << ": innoextract's extraction was not made";
        return {};
    }
    return test::files_under(dir);
}

struct compiler_case {
    const char* version;     // of the compiler's npm package: 5.5.62 is Inno Setup 5.5.6
    bool innoextract_reads;  // Debian's innoextract 1.9 reads the data it writes
};

std::ostream& operator<<(std::ostream& os, const compiler_case& c) { return os << c.version; }

class InnoCompiler : public testing::TestWithParam<compiler_case> {};

constexpr const char* kinds[] = {"zip", "zip-solid", "bzip", "bzip-solid", "lzma", "lzma-solid", "lzma2", "lzma2-solid", "none"};

TEST_P(InnoCompiler, MembersAreTheFilesCompiled) {
    const compiler_case& v = GetParam();
    if (!fs::exists(installer(v.version, "none"))) GTEST_SKIP() << missing();
    const std::map<std::string, test::bytes> expected = compiled();
    for (const char* kind : kinds) {
        const std::string path = installer(v.version, kind);
        SCOPED_TRACE(path);
        const test::read_container c = test::read_all(path);
        ASSERT_EQ(c.opened, open_result::ok) << c.reason;
        EXPECT_FALSE(c.damaged) << c.reason;
        const std::map<std::string, test::bytes> members = test::whole_members(c);
        EXPECT_EQ(c.members.size(), expected.size());
        EXPECT_EQ(differences(members, expected), "");
        if (v.innoextract_reads) {
            EXPECT_EQ(differences(members, innoextract(std::string("inno-") + v.version + "-" + kind)), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, InnoCompiler,
                         testing::Values(compiler_case{"5.5.62", true}, compiler_case{"5.5.9", true},
                                         compiler_case{"6.0.2", true}, compiler_case{"6.2.0", true},
                                         compiler_case{"6.3.1", false}, compiler_case{"6.4.1", false}),
                         [](const testing::TestParamInfo<compiler_case>& i) {
                             std::string name = i.param.version;
                             for (char& c : name)
                                 if (c == '.') c = '_';
                             return name;
                         });

// ARC4 up to 6.3, XChaCha20 from 6.4: every member named, its size known, none read.
TEST(Inno, EncryptedMembersAreReportedSo) {
    const std::map<std::string, test::bytes> expected = compiled();
    for (const char* version : {"6.2.0", "6.3.1", "6.4.1"}) {
        const std::string path = installer(version, "encrypted");
        if (!fs::exists(path)) GTEST_SKIP() << missing();
        const test::read_container c = test::read_all(path);
        ASSERT_EQ(c.opened, open_result::ok) << path << ": " << c.reason;
        ASSERT_EQ(c.members.size(), expected.size()) << path;
        for (const test::read_member& m : c.members) {
            EXPECT_TRUE(m.encrypted) << path << ": " << m.name;
            ASSERT_TRUE(expected.count(m.name)) << path << ": " << m.name;
            EXPECT_EQ(m.size, static_cast<std::int64_t>(expected.at(m.name).size())) << path << ": " << m.name;
        }
    }
}

// Where an installer's blocks and chunks are, from its loader's table.
inno_offsets offsets_of(const test::bytes& data) {
    std::vector<unsigned char> scratch(reader_scratch);
    format_reader r(test::memory_source(data, static_cast<std::int64_t>(data.size())), unlimited, scratch.data());
    pe_image pe{};
    inno_offsets at{};
    EXPECT_TRUE(read_pe(r, &pe) && inno_find_offsets(r, pe, &at));
    return at;
}

test::read_container read_copy(const test::bytes& data, const std::string& name) {
    return test::read_all(test::write_file(name, data), name);
}

// A byte changed in the setup header's first chunk fails its CRC: the installer is damaged as a
// whole. Cut before its setup data, the loader points at nothing.
TEST(Inno, DamagedSetupHeaderDamagesTheInstaller) {
    const std::string path = installer("6.4.1", "lzma2-solid");
    if (!fs::exists(path)) GTEST_SKIP() << missing();
    test::bytes data = test::read_file(path);
    const inno_offsets at = offsets_of(data);
    ASSERT_LT(at.header + 200, data.size());
    data[at.header + inno_id_size + 9 + 4 + 100] ^= 0x55;
    const test::read_container header = read_copy(data, "header.exe");
    EXPECT_EQ(header.opened, open_result::damaged);
    EXPECT_FALSE(header.reason.empty());

    data.resize(at.header + 10);
    const test::read_container cut = read_copy(data, "cut.exe");
    EXPECT_EQ(cut.opened, open_result::damaged);
    EXPECT_FALSE(cut.reason.empty());
}

// A byte changed in the files' data fails the files from there on in a solid chunk, and only the
// file of that chunk otherwise; those before it read as they are.
TEST(Inno, DamagedDataFailsItsMembersOnly) {
    const std::map<std::string, test::bytes> expected = compiled();
    for (const char* kind : {"lzma2-solid", "zip"}) {
        const std::string path = installer("6.2.0", kind);
        if (!fs::exists(path)) GTEST_SKIP() << missing();
        test::bytes data = test::read_file(path);
        const inno_offsets at = offsets_of(data);
        ASSERT_LT(at.data, at.header);
        // Past the middle of the data: the random bytes, which come last.
        data[at.data + (at.header - at.data) * 3 / 4] ^= 0x55;
        const test::read_container c = read_copy(data, std::string("data-") + kind + ".exe");
        ASSERT_EQ(c.opened, open_result::ok) << kind << ": " << c.reason;
        EXPECT_FALSE(c.damaged) << kind;
        ASSERT_EQ(c.members.size(), expected.size()) << kind;
        for (const test::read_member& m : c.members) {
            if (m.name == "tmp/random.bin") {
                EXPECT_TRUE(m.failed) << kind;
            } else {
                EXPECT_FALSE(m.failed) << kind << ": " << m.name;
                EXPECT_EQ(m.data, expected.at(m.name)) << kind << ": " << m.name;
            }
        }
    }
}

// Through the command line, as a user walks it: the installer's line, then one for each member
// with its size; a damaged copy gives its error line.
TEST(Inno, CommandLineWalksTheInstaller) {
    const std::string path = installer("6.4.1", "lzma2-solid");
    if (!fs::exists(path)) GTEST_SKIP() << missing();
    const test::run_result r = test::run_cli({"--inside", "--json", path});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = test::lines(r.out);
    ASSERT_EQ(lines.size(), 1 + compiled().size()) << r.out;
    EXPECT_NE(lines[1].find("\"member\": [\"app/numbers.txt\"], \"depth\": 1, \"size\": 8893"), std::string::npos)
        << lines[1];

    test::bytes data = test::read_file(path);
    data[offsets_of(data).header + inno_id_size + 9 + 4 + 100] ^= 0x55;
    const test::run_result damaged = test::run_cli({"--inside", "--json", test::write_file("damaged.exe", data)});
    EXPECT_EQ(damaged.code, 0) << damaged.err;
    EXPECT_NE(damaged.out.find("\"error\""), std::string::npos) << damaged.out;
}

// Names as innoextract writes them: constants lose their braces (those in constants too), "{{"
// is a brace, "." and ".." are resolved and never climb out, and what no file name may hold is '$'.
TEST(Inno, NamesAreInnoextracts) {
    const std::pair<const char*, const char*> cases[] = {
        {"{app}\\bin\\tool.exe", "app/bin/tool.exe"},
        {"{userappdata}\\Vendor\\settings.ini", "userappdata/Vendor/settings.ini"},
        {"{code:GetDir|x}\\f.txt", "code$GetDir$x/f.txt"},
        {"{{app}\\f.txt", "{app}/f.txt"},
        {"{app}\\.\\a\\\\b/c.txt", "app/a/b/c.txt"},
        {"{app}\\docs\\..\\readme.txt", "app/readme.txt"},
        {"{tmp}\\..\\..\\..\\evil.txt", "evil.txt"},
        {"{app}\\what?*.txt", "app/what$$.txt"},
        {"C:\\Windows\\f.dll", "C$/Windows/f.dll"},
        {"{app}\\", "app"},
        {"", ""},
    };
    for (const auto& [destination, name] : cases) EXPECT_EQ(inno_member_name(destination), name) << destination;
}

// The compiler's CALL and JMP transform undone (Inno Setup's TransformCallInstructions, version
// 3): an address stored absolute from the buffer's start is relative to the next instruction
// again, its high byte turned back where bit 23 is set; no instruction starts in a buffer's last
// four bytes, nor is one whose high byte is neither 0x00 nor 0xFF.
TEST(Inno, CallAddressesAreRelativeAgain) {
    struct call_case {
        std::uint64_t at;
        test::bytes stored, restored;
    };
    const call_case cases[] = {
        {0, {0xE8, 0x15, 0x00, 0x00, 0x00, 0x90}, {0xE8, 0x10, 0x00, 0x00, 0x00, 0x90}},
        {0, {0xE9, 0xF5, 0xFF, 0xFF, 0x00, 0x90}, {0xE9, 0xF0, 0xFF, 0xFF, 0xFF, 0x90}},
        {0, {0x90, 0xE8, 0x16, 0x00, 0x00, 0x00}, {0x90, 0xE8, 0x10, 0x00, 0x00, 0x00}},
        {65536, {0xE8, 0x15, 0x00, 0x01, 0x00, 0x90}, {0xE8, 0x10, 0x00, 0x00, 0x00, 0x90}},
        {0, {0xE8, 0x15, 0x00, 0x00, 0x12, 0x90}, {0xE8, 0x15, 0x00, 0x00, 0x12, 0x90}},
        {0, {0x90, 0x90, 0xE8, 0x15, 0x00, 0x00}, {0x90, 0x90, 0xE8, 0x15, 0x00, 0x00}},
        {0, {0xE8, 0xE8, 0x00, 0x00, 0x00, 0xE8, 0x00, 0x00, 0x00, 0x00},
         {0xE8, 0xE3, 0x00, 0x00, 0x00, 0xE8, 0xF6, 0xFF, 0xFF, 0xFF}},
    };
    for (const call_case& c : cases) {
        test::bytes b = c.stored;
        inno_restore_calls(b.data(), b.size(), c.at);
        EXPECT_EQ(b, c.restored) << "at " << c.at << ", " << &c - cases;
    }
}

}  // namespace
