// InstallShield's launchers and cabinets: every launcher's files, named and read byte for byte
// as they went in (the layouts written from ISx's description, and the launchers InstallShield
// built for ClamAV's tests, against the program ClamAV put in them); every cabinet's members
// as unshield extracted them (the fixtures' script runs it, a Linux program); the walk reaching
// a cabinet's files through its launcher, leaving nothing behind in the temporary folder; a
// cabinet whose names climb out of the folder (unshield's own test for CVE-2015-1386) read with
// its names kept as names; and the cabinets where libunshield cannot be loaded. What needs the
// native system (its temporary folder, its loader, msiextract) is checked in the native trees.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/file.h"
#include "engine/formats/pe.h"
#include "tesmor/tesmor_errors.h"
#include "tests/containers/members.h"

namespace fs = std::filesystem;

namespace {

std::string fixture(const std::string& name) {
    return test::native_path(std::string(CONTAINER_FIXTURES) + "/installshield/" + name);
}

std::uint64_t overlay_of(const std::string& path) {
    sys_file f;
    std::uint64_t at = 0;
    if (file_open(path.c_str(), path_text::utf8, &f) != TESMOR_OK) return 0;
    if (pe_overlay_start(file_source(f), &at) != pe_result::ok) at = 0;
    file_close(f);
    return at;
}

// Every member read whole, by name; none may fail.
std::map<std::string, test::bytes> members(const test::read_container& c, const std::string& what) {
    std::map<std::string, test::bytes> out;
    EXPECT_EQ(c.opened, open_result::ok) << what << ": " << c.reason;
    EXPECT_FALSE(c.damaged) << what << ": " << c.reason;
    for (const test::read_member& m : c.members) {
        EXPECT_FALSE(m.failed) << what << ": " << m.name;
        if (m.size >= 0) {
            EXPECT_EQ(m.size, static_cast<std::int64_t>(m.data.size())) << what << ": " << m.name;
        }
        out[m.name] = m.data;
    }
    return out;
}

test::read_container launcher(const std::string& path) { return test::read_all(path, "", overlay_of(path)); }

// The layouts as written: the launchers of UTF-16 names carry one more file, named beyond ASCII
// (content/wide-name.txt holds its bytes).
TEST(InstallShield, LaunchersCarryTheirFilesByteForByte) {
    std::map<std::string, test::bytes> content = test::files_under(fixture("content"));
    ASSERT_EQ(content.size(), 7u);
    const test::bytes wide_data = content.at("wide-name.txt");
    content.erase("wide-name.txt");
    const std::pair<const char*, bool> cases[] = {
        {"installshield-plain.exe", false},   {"installshield-whole.exe", false},       {"installshield-blocks.exe", false},
        {"installshield-deflated.exe", false}, {"installshield-nb10.exe", false},       {"installshield-player.exe", false},
        {"installshield-stream2.exe", true},  {"installshield-stream-whole.exe", true}, {"installshield-stream4.exe", true},
        {"installshield-signed.exe", true},   {"installshield-player-wide.exe", true},
    };
    for (const auto& [name, wide] : cases) {
        std::map<std::string, test::bytes> want = content;
        if (wide) want["Données Überall.txt"] = wide_data;
        EXPECT_EQ(members(launcher(fixture(name)), name), want) << name;
    }
}

// Built by InstallShield for ClamAV: the MSI launchers (their files encoded and deflated, a
// debug record first) and the Setup.Player ones carry clam.exe as it is, under a name of their
// own, or in the MSI package, where msiextract finds it.
TEST(InstallShield, ClamAVsLaunchersCarryItsProgram) {
    const test::bytes clam = test::read_file(fixture("clamav/clam.exe"));
    ASSERT_EQ(clam.size(), 544u);
    const auto ext = members(launcher(fixture("clamav/clam_ISmsi_ext.exe")), "ISmsi_ext");
    EXPECT_EQ(ext.size(), 5u);
    EXPECT_EQ(ext.at("clam.exe409.bmp"), clam);
    const auto cab_ext = members(launcher(fixture("clamav/clam_IScab_ext.exe")), "IScab_ext");
    EXPECT_EQ(cab_ext.size(), 10u);
    EXPECT_EQ(cab_ext.at("clam.exe"), clam);

    const auto msi = members(launcher(fixture("clamav/clam_ISmsi_int.exe")), "ISmsi_int");
    ASSERT_TRUE(msi.count("clam.msi"));
    for (const char* name : {"0x0409.ini", "EvalMarker.dat", "Setup.ini"}) EXPECT_TRUE(msi.count(name)) << name;
#ifndef _WIN32
    const std::string dir = test::temp_dir() + "/clam-msi";
    fs::remove_all(dir);
    fs::create_directories(dir);
    test::write_file("clam-msi/clam.msi", msi.at("clam.msi"));
    ASSERT_EQ(std::system(("msiextract -C '" + dir + "/out' '" + dir + "/clam.msi' >/dev/null 2>&1").c_str()), 0);
    bool found = false;
    for (const auto& [path, data] : test::files_under(dir + "/out")) found |= fs::path(path).filename() == "clam.exe" && data == clam;
    EXPECT_TRUE(found);
#endif
}

// Our member's name as unshield writes it into its folder: in the directory's part, spaces and
// < > [ ] become '_', and so does any character that is not printable, in either part.
std::string as_unshield_names(std::string name) {
    const std::size_t slash = name.rfind('/');
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool folder = slash != std::string::npos && i < slash;
        if (!isprint(c) || (folder && (c == ' ' || c == '<' || c == '>' || c == '[' || c == ']'))) name[i] = '_';
    }
    return name;
}

// What `unshield -d DIR x` extracted from the fixture name, by name below the file group's
// folder (which our names, DIRECTORY/FILE, leave out).
std::map<std::string, test::bytes> unshield_extracted(const std::string& name) {
    std::map<std::string, test::bytes> out;
    for (auto& [path, data] : test::files_under(test::native_path(std::string(CONTAINER_FIXTURES) + "/extracted/unshield/" + name)))
        out[path.substr(path.find('/') + 1)] = std::move(data);
    EXPECT_FALSE(out.empty()) << name << ": unshield's extraction was not made";
    return out;
}

// Each cabinet as unshield reads it, by the header or any volume of its set: the sets written
// here (versions 5 and 6, and one file holding both), and InstallShield's own, from a launcher
// of ClamAV's tests, whose invalid entries are members that fail.
TEST(InstallShield, CabinetsAsUnshieldExtractsThem) {
    for (const char* name : {"cabinet-v5/data1.hdr", "cabinet-v5/data1.cab", "cabinet-v6/data1.hdr", "cabinet-v6/data1.cab",
                             "cabinet-single/data1.cab", "clamav/cabinet/data1.hdr", "clamav/cabinet/data2.cab"}) {
        const test::read_container c = test::read_all(fixture(name));
        ASSERT_EQ(c.opened, open_result::ok) << name << ": " << c.reason;
        EXPECT_FALSE(c.damaged) << name;
        std::map<std::string, test::bytes> ours;
        for (const test::read_member& m : c.members) {
            if (m.failed) continue;
            EXPECT_EQ(m.size, static_cast<std::int64_t>(m.data.size())) << name << ": " << m.name;
            ours[as_unshield_names(m.name)] = m.data;
        }
        EXPECT_EQ(ours, unshield_extracted(name)) << name;
    }
    const test::read_container written = test::read_all(fixture("cabinet-v6/data1.hdr"));
    ASSERT_EQ(written.members.size(), 5u);
    EXPECT_EQ(written.members[3].name, "Program/Docs/empty.dat");
    EXPECT_EQ(written.members[1].data, test::read_file(fixture("content/numbers.txt")));
    const test::read_container clam = test::read_all(fixture("clamav/cabinet/data1.hdr"));
    std::size_t failed = 0;
    for (const test::read_member& m : clam.members) {
        failed += m.failed;
        if (m.name == "clam.exe") {
            EXPECT_EQ(m.data, test::read_file(fixture("clamav/clam.exe")));
        }
    }
    EXPECT_GT(failed, 0u);
}

std::uint32_t get32(const test::bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void put32(test::bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> 8 * i);
}

// Descriptors libunshield would read past, go round in for ever (or down, in its own calls),
// or stop the program on (it checks none of it): each is a damaged container, refused before
// libunshield reads it.
TEST(InstallShield, DamagedDescriptorsAreRefused) {
    const test::bytes sound = test::read_file(fixture("cabinet-v6/data1.hdr"));
    ASSERT_GT(sound.size(), 0x400u);
    const std::size_t desc = get32(sound, 12), table = desc + get32(sound, desc + 0x0C);
    const std::size_t group = desc + get32(sound, desc + 0x3E);
    const std::size_t first_file = table + get32(sound, desc + 0x2C);
    const std::pair<const char*, void (*)(test::bytes&, std::size_t, std::size_t, std::size_t)> cases[] = {
        {"the file group's list leads back to itself",
         [](test::bytes& b, std::size_t, std::size_t g, std::size_t) { put32(b, g + 8, get32(b, get32(b, 12) + 0x3E)); }},
        {"a file's name lies past the end", [](test::bytes& b, std::size_t, std::size_t, std::size_t f) { put32(b, f + 0x3A, 0x7FFFFF); }},
        {"the first file's data is said to be its own, as an earlier file's",
         [](test::bytes& b, std::size_t, std::size_t, std::size_t f) { b[f + 0x54] = 1; put32(b, f + 0x4C, 0); }},
        {"the files counted outrun the file table",
         [](test::bytes& b, std::size_t d, std::size_t, std::size_t) { put32(b, d + 0x28, 0x7FFFF); }},
        {"a component of more file groups than may be",
         [](test::bytes& b, std::size_t d, std::size_t g, std::size_t) {
             // The file group's list entry read as a component's, its count of groups at 4 + 0x6B
             // (past the header's end, which grows to hold it).
             put32(b, d + 0x15A, static_cast<std::uint32_t>(g - d));
             const std::size_t item = d + get32(b, g + 4);
             b.resize(std::max(b.size(), item + 0x80));
             b[item + 4 + 0x6B] = 200;
         }},
    };
    for (const auto& [what, damage] : cases) {
        test::bytes b = sound;
        damage(b, desc, group, first_file);
        const test::read_container c = test::read_all(test::write_file("damaged.hdr", b), "data1.hdr");
        EXPECT_EQ(c.opened, open_result::damaged) << what;
        EXPECT_EQ(c.reason, "its file list does not hold together") << what;
    }
}

// The temporary area a run of the command line gets: its own folder, empty again afterwards (in
// the native trees; Wine's runs keep Windows' own).
struct temp_area {
    std::string dir = test::temp_dir() + "/tmpdir";
    temp_area() {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
#ifdef _WIN32
    std::string prefix() const { return ""; }
#else
    std::string prefix() const { return "TMPDIR='" + dir + "' "; }
#endif
    bool empty() const { return fs::is_empty(dir); }
};

// Two levels down, the launcher's cabinet set opens from the private folder it is written to,
// and that folder is gone when the walk ends.
TEST(InstallShield, WalkReachesTheCabinetsFilesThroughTheLauncher) {
    const std::pair<const char*, const char*> cases[] = {
        {"installshield-stream4.exe", " > data1.hdr > Program/Docs/GPL-3.txt: "},
        {"installshield-signed.exe", " > data1.hdr > Program/Bin/Setup.exe: "},
        {"installshield-player.exe", " > data1.hdr > readme.txt: "},
        {"clamav/clam_IScab_int.exe", " > data1.hdr > clam.exe: "},
    };
    for (const auto& [name, line] : cases) {
        const temp_area tmp;
        const test::run_result r = test::run_cli({"--inside", "--inside=2", fixture(name)}, "", tmp.prefix());
        ASSERT_EQ(r.code, 0) << name << ": " << r.err;
        EXPECT_NE(r.out.find(line), std::string::npos) << name << ":\n" << r.out;
        // Only the invalid entries of InstallShield's own set fail; its engine's LZX cabinet reads through.
        for (const std::string& l : test::lines(r.out))
            EXPECT_TRUE(l.find("error") == std::string::npos || l.find("(not a valid file of the cabinet)") != std::string::npos)
                << name << ": " << l;
        EXPECT_TRUE(tmp.empty()) << name << " left files in " << tmp.dir;
    }
}

// A walk that stops inside a member (its byte limit) stops libunshield's extraction there,
// and what it had of the cabinet goes with it.
TEST(InstallShield, WalkStoppedInsideAMemberStopsItsExtraction) {
    const temp_area tmp;
    const test::run_result r =
        test::run_cli({"--inside", "--max-bytes", "20000", fixture("cabinet-v6/data1.hdr")}, "", tmp.prefix());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("data1.hdr > Program/Docs/GPL-3.txt: limit: bytes"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Setup.exe"), std::string::npos) << r.out;
    EXPECT_TRUE(tmp.empty());
}

// Unshield's test cabinet for CVE-2015-1386 names its file ../../…/tmp/moo: a name, read as
// any other, and nothing is written outside the private folder, which goes when the walk ends.
TEST(InstallShield, NamesThatClimbOutStayNames) {
    fs::remove("/tmp/moo");
    const std::string cabinet = test::native_path(std::string(CONTAINER_FIXTURES) + "/unshield/data1.hdr");
    const temp_area tmp;
    const test::run_result r = test::run_cli({"--inside", "--json", cabinet}, "", tmp.prefix());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("/../../../tmp/moo\"]"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists("/tmp/moo"));
    EXPECT_TRUE(tmp.empty());
    const test::read_container c = test::read_all(cabinet);
    ASSERT_EQ(c.opened, open_result::ok) << c.reason;
    bool read = false;
    for (const test::read_member& m : c.members)
        if (m.name.find("../tmp/moo") != std::string::npos) read = !m.failed && m.data.size() == 4;
    EXPECT_TRUE(read);
    EXPECT_FALSE(fs::exists("/tmp/moo"));
}

#ifndef _WIN32
// Where libunshield cannot be loaded (here: a library of its name without its calls), a cabinet
// is a damaged container that says why, on its own and inside its launcher. The Windows
// programs carry it inside.
TEST(InstallShield, WithoutLibunshieldCabinetsAreDamaged) {
    const std::string prefix = "LD_LIBRARY_PATH='" + std::string(CONTAINER_FIXTURES) + "/no-unshield' ";
    const test::run_result alone = test::run_cli({"--inside", fixture("cabinet-v6/data1.hdr")}, "", prefix);
    EXPECT_NE(alone.out.find("data1.hdr: error: damaged archive (needs libunshield)"), std::string::npos) << alone.out;
    const test::run_result inside = test::run_cli({"--inside=2", fixture("installshield-deflated.exe")}, "", prefix);
    EXPECT_NE(inside.out.find("> data1.hdr: error: damaged archive (needs libunshield)"), std::string::npos) << inside.out;
    EXPECT_NE(inside.out.find("> numbers.txt: "), std::string::npos) << inside.out;
}
#endif

}  // namespace
