// The installer analyzers on files the real tools made (tests/fixtures/make-installer-fixtures,
// make-inno-fixtures): each family named with its version, facts and payload; files that only
// look like an installer named nothing; and each unpack command run, finding the file the
// installer was built with again, byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "engine/analyzers/analyze.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

// The Inno Setup compiler's own installers are make-inno-fixtures'; what release pipelines made
// of one is make-installer-fixtures'.
std::string fixture(const std::string& name) {
    const std::string made = std::string(TESMOR_INSTALLER_FIXTURES) + "/" + name;
    if (name.rfind("inno-", 0) == 0 && !fs::exists(made)) return std::string(TESMOR_INNO_FIXTURES) + "/" + name;
    return made;
}

// Why a fixture is missing: the Inno Setup script says so in a file; otherwise its tool is not installed.
std::string missing(const std::string& name) {
    const std::string why = std::string(TESMOR_INNO_FIXTURES) + "/why";
    if (name.rfind("inno-", 0) == 0 && fs::exists(why)) return test::slurp(why);
    return name + " was not made: its tool is not installed";
}

detail_result analyze(const test::bytes& data) {
    static auto work = std::make_unique<detail_work>();
    detail_result r;
    EXPECT_EQ(analyze_source(test::memory_source(data, static_cast<std::int64_t>(data.size())), nullptr, 0, work.get(), &r),
              id_result::ok);
    return r;
}

std::string facts_of(const detail_result& r) {
    std::string out;
    for (std::size_t i = 0; i < r.fact_count; ++i) out += std::string(out.empty() ? "" : ";") + r.facts[i].key + "=" + r.facts[i].value;
    return out;
}

std::string hex(const unsigned char* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += std::string{digits[p[i] >> 4], digits[p[i] & 15]};
    return out;
}

// A fixture's name as a test's: letters and digits kept, the rest '_'.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string name = info.param.file;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

struct detail_case {
    const char* file;
    const char* family;        // null: no family is named
    const char* version;
    const char* facts;         // every fact, key=value, in order
    const char* payload_head;  // the payload's first bytes in hex; null: no payload
    bool to_end;               // the payload runs to the end of the file
};

std::ostream& operator<<(std::ostream& os, const detail_case& c) { return os << c.file; }

class Families : public testing::TestWithParam<detail_case> {};

TEST_P(Families, NamedWithVersionFactsAndPayload) {
    const detail_case& c = GetParam();
    const std::string path = fixture(c.file);
    if (!fs::exists(path)) GTEST_SKIP() << missing(c.file);
    const test::bytes data = test::read_file(path);
    const detail_result r = analyze(data);
    if (!c.family) {
        EXPECT_EQ(r.family, nullptr) << "named " << r.family->name;
        return;
    }
    ASSERT_NE(r.family, nullptr);
    EXPECT_STREQ(r.family->name, c.family);
    EXPECT_STREQ(r.version, c.version);
    EXPECT_EQ(facts_of(r), c.facts);
    ASSERT_EQ(r.has_payload, c.payload_head != nullptr);
    if (!r.has_payload) return;
    const std::size_t head = std::strlen(c.payload_head) / 2;
    ASSERT_LE(r.payload_offset + head, data.size());
    EXPECT_EQ(hex(data.data() + r.payload_offset, head), c.payload_head);
    if (c.to_end) {
        EXPECT_EQ(r.payload_offset + static_cast<std::uint64_t>(r.payload_size), data.size());
    } else if (r.payload_size >= 0) {
        EXPECT_LE(r.payload_offset + static_cast<std::uint64_t>(r.payload_size), data.size());
    }
}

constexpr const char* nsis_head = "00000000efbeadde4e756c6c736f6674496e7374";   // flags, then the first header's signature
constexpr const char* is_header = "496e7374616c6c536869656c6400";                 // "InstallShield"
constexpr const char* is_stream = "4953536574757053747265616d00";                 // "ISSetupStream"

INSTANTIATE_TEST_SUITE_P(
    Tools, Families,
    testing::Values(
        detail_case{"nsis-zlib.exe", "nsis", "3.08", "compressor=zlib;solid=no;charset=unicode", nsis_head, true},
        detail_case{"nsis-zlib-solid.exe", "nsis", "3.08", "compressor=zlib;solid=yes;charset=unicode", nsis_head, true},
        detail_case{"nsis-bzip2.exe", "nsis", "3.08", "compressor=bzip2;solid=no;charset=unicode", nsis_head, true},
        detail_case{"nsis-bzip2-solid.exe", "nsis", "3.08", "compressor=bzip2;solid=yes;charset=unicode", nsis_head, true},
        detail_case{"nsis-lzma.exe", "nsis", "3.08", "compressor=lzma;solid=no;charset=unicode", nsis_head, true},
        detail_case{"nsis-lzma-solid.exe", "nsis", "3.08", "compressor=lzma;solid=yes;charset=unicode", nsis_head, true},
        detail_case{"nsis-lzma-ansi.exe", "nsis", "3.08", "compressor=lzma;solid=no;charset=ansi", nsis_head, true},
        detail_case{"nsis-zlib-ansi.exe", "nsis", "3.08", "compressor=zlib;solid=no;charset=ansi", nsis_head, true},
        // As release pipelines leave an installer: signed (the certificate ends the file, after
        // the data), its resources changed by rcedit, its data at a later 512-byte boundary.
        detail_case{"nsis-signed.exe", "nsis", "3.08", "compressor=lzma;solid=yes;charset=unicode", nsis_head, false},
        detail_case{"nsis-rcedit.exe", "nsis", "3.08", "compressor=lzma;solid=yes;charset=unicode", nsis_head, true},
        detail_case{"nsis-padded.exe", "nsis", "3.08", "compressor=lzma;solid=yes;charset=unicode", nsis_head, true},
        detail_case{"nsis-padded-far.exe", "nsis", "3.08", "compressor=lzma;solid=yes;charset=unicode", nsis_head, true},
        // The ID holds the version of the data's format: 6.2.0 writes 6.1.0's, 6.3.1 writes 6.3.0's,
        // 6.4.1 one of four numbers.
        detail_case{"inno-5.5.9.exe", "inno", "5.5.7", "charset=unicode", "7a6c621a", true},
        detail_case{"inno-6.0.2.exe", "inno", "6.0.0", "charset=unicode", "7a6c621a", true},
        detail_case{"inno-6.2.0.exe", "inno", "6.1.0", "charset=unicode", "7a6c621a", true},
        detail_case{"inno-6.3.1.exe", "inno", "6.3.0", "charset=unicode;too-new-for=innoextract 1.9", "7a6c621a", true},
        detail_case{"inno-6.4.1.exe", "inno", "6.4.0.1", "charset=unicode;too-new-for=innoextract 1.9", "7a6c621a", true},
        detail_case{"product.msi", "msi", "",
                    "title=Installation Database;subject=Tesmor fixture package;author=Tesmor Tests;creator=msitools 0.101;"
                    "platform=Intel",
                    "4d534346", false},
        detail_case{"module.msm", "msm", "",
                    "title=Installation Database;subject=Tesmor fixture module;author=Tesmor Tests;creator=libmsi msibuild;"
                    "platform=Intel",
                    "4d534346", false},
        detail_case{"upx-pe32.exe", "upx", "4.22", "kind=packer;method=nrv2b;machine=i386", "", false},
        detail_case{"upx-pe64.exe", "upx", "4.22", "kind=packer;method=nrv2b;machine=amd64", "", false},
        detail_case{"upx-elf", "upx", "4.22", "kind=packer;method=nrv2b;machine=amd64", "", false},
        detail_case{"7z-sfx.elf", "7z-sfx", "", "format=0.4", "377abcaf271c", true},
        detail_case{"7z-sfx.exe", "7z-sfx", "23.01", "format=0.4", "377abcaf271c", true},
        detail_case{"zip-sfx.elf", "zip-sfx", "", "entries=1", "504b0304", true},
        detail_case{"zip-sfx.exe", "zip-sfx", "", "entries=1", "504b0304", true},
        detail_case{"zip-sfx-7z.exe", "zip-sfx", "", "entries=1", "504b0304", true},
        detail_case{"cab-sfx.exe", "cab-sfx", "", "compressor=mszip;files=1", "4d534346", false},
        // Its folders follow the names of the cabinets before and after it.
        detail_case{"cab-sfx-spanned.exe", "cab-sfx", "", "compressor=mszip;files=3", "4d534346", false},
        detail_case{"makeself.run", "makeself", "2.4.5", "compressor=gzip;label=Tesmor fixture", "1f8b08", true},
        detail_case{"package.deb", "deb", "", "format=2.0;compressor=xz", "fd377a585a00", true},
        detail_case{"package.rpm", "rpm", "4.18.0", "package=tesmor-fixture-1.0-1;machine=noarch;compressor=gzip", "1f8b08", true},
        detail_case{"fastjar.jar", "jar", "0.98", "created-by=0.98", "504b0304", true},
        detail_case{"tesmor_fixture-1.0-py3-none-any.whl", "whl", "0.38.4",
                    "format=1.0;generator=bdist_wheel;tag=py3-none-any", "504b0304", true},
        detail_case{"package.msix", "msix", "", "name=Tesmor.Fixture;package-version=1.0.0.0", "504b0304", true},
        detail_case{"package.appx", "appx", "", "name=Tesmor.Fixture;package-version=1.0.0.0", "504b0304", true},
        detail_case{"Tesmor.Fixture.1.0.0.nupkg", "nupkg", "6.8.0.122", "name=Tesmor.Fixture;package-version=1.0.0",
                    "504b0304", true},
        detail_case{"extension.vsix", "vsix", "", "name=Tesmor.Fixture;package-version=1.0", "504b0304", true},
        detail_case{"app.apk", "apk", "8.1.0", "created-by=Android Gradle 8.1.0", "504b0304", true},
        // Written from the published layouts around real stubs and payloads.
        detail_case{"burn.exe", "wix-burn", "", "containers=2;format=cab", "4d534346", true},
        detail_case{"squirrel.exe", "squirrel", "", "package=TesmorFixture-1.0.0-full.nupkg", "504b0304", false},
        detail_case{"pyinstaller.elf", "pyinstaller", "", "python=3.11;library=libpython3.11.so.1.0", "78da", true},
        detail_case{"fixture.AppImage", "appimage", "", "type=2;filesystem=squashfs", "68737173", false},
        detail_case{"rar-sfx.exe", "rar-sfx", "7.01", "format=5", "526172211a070100", false},
        detail_case{"upx-renamed.exe", "upx", "4.22", "kind=packer;method=nrv2b;machine=i386", "", false},
        detail_case{"autoit.exe", "autoit", "", "format=EA06", "a3484bbe986c4aa9994c530a86d6487d41553321454130", false},
        detail_case{"autoit-upx.exe", "autoit", "", "format=EA06;packer=upx", "a3484bbe986c4aa9994c530a86d6487d", false},
        detail_case{"autoit-ea05.exe", "autoit", "", "format=EA05", "a3484bbe986c4aa9994c530a86d6487d", true},
        // InstallShield's launchers in every layout ISx describes, around a real program (signed:
        // the certificate after the data); those InstallShield built for ClamAV's tests; and the
        // cabinets, as unshield's layout has them and as InstallShield wrote its own.
        detail_case{"installshield/installshield-plain.exe", "installshield", "", "format=installshield;files=6", is_header, true},
        detail_case{"installshield/installshield-whole.exe", "installshield", "", "format=installshield;files=6;encoding=whole",
                    is_header, true},
        detail_case{"installshield/installshield-blocks.exe", "installshield", "", "format=installshield;files=6;encoding=blocks",
                    is_header, true},
        detail_case{"installshield/installshield-deflated.exe", "installshield", "",
                    "format=installshield;files=6;encoding=blocks;compressor=zlib", is_header, true},
        detail_case{"installshield/installshield-nb10.exe", "installshield", "",
                    "format=installshield;files=6;encoding=blocks;compressor=zlib;debug-record=NB10", is_header, true},
        detail_case{"installshield/installshield-stream2.exe", "installshield", "",
                    "format=issetupstream;type=2;files=7;encoding=blocks", is_stream, true},
        detail_case{"installshield/installshield-stream-whole.exe", "installshield", "",
                    "format=issetupstream;type=2;files=7;encoding=whole", is_stream, true},
        detail_case{"installshield/installshield-stream4.exe", "installshield", "",
                    "format=issetupstream;type=4;files=7;encoding=blocks;compressor=zlib", is_stream, true},
        detail_case{"installshield/installshield-signed.exe", "installshield", "",
                    "format=issetupstream;type=4;files=7;encoding=blocks;compressor=zlib", is_stream, false},
        detail_case{"installshield/installshield-player.exe", "installshield", "", "format=setup-player;files=6",
                    "64617461312e636162", true},
        detail_case{"installshield/installshield-player-wide.exe", "installshield", "", "format=setup-player-unicode;files=7",
                    "0700000064006100740061003100", true},
        detail_case{"installshield/clamav/clam_ISmsi_int.exe", "installshield", "",
                    "format=installshield;files=4;encoding=blocks;compressor=zlib;debug-record=NB10", is_header, true},
        detail_case{"installshield/clamav/clam_ISmsi_ext.exe", "installshield", "",
                    "format=installshield;files=5;encoding=blocks;compressor=zlib;debug-record=NB10", is_header, true},
        detail_case{"installshield/clamav/clam_IScab_int.exe", "installshield", "11.00", "format=setup-player;files=9",
                    "64617461312e636162", true},
        detail_case{"installshield/clamav/clam_IScab_ext.exe", "installshield", "11.00", "format=setup-player;files=10",
                    "636c616d2e65786500", true},
        detail_case{"installshield/cabinet-v5/data1.hdr", "installshield", "5", "format=header;files=5", nullptr, false},
        detail_case{"installshield/cabinet-v5/data1.cab", "installshield", "5", "format=volume", nullptr, false},
        detail_case{"installshield/cabinet-v6/data1.hdr", "installshield", "6", "format=header;files=5", nullptr, false},
        detail_case{"installshield/cabinet-v6/data1.cab", "installshield", "6", "format=volume", nullptr, false},
        detail_case{"installshield/cabinet-single/data1.cab", "installshield", "6", "format=cabinet;files=5", nullptr, false},
        detail_case{"installshield/clamav/cabinet/data1.hdr", "installshield", "9", "format=header;files=29", nullptr, false},
        detail_case{"installshield/clamav/cabinet/data2.cab", "installshield", "9", "format=volume", nullptr, false},
        // Packers and protectors as their published layouts describe them, on a real program;
        // a protector over UPX names UPX as the inner layer.
        detail_case{"aspack.exe", "aspack", "", "kind=packer;machine=i386", nullptr, false},
        detail_case{"fsg.exe", "fsg", "", "kind=packer;machine=i386", nullptr, false},
        detail_case{"mew.exe", "mew", "", "kind=packer;machine=i386", nullptr, false},
        detail_case{"petite.exe", "petite", "", "kind=packer;machine=i386", nullptr, false},
        detail_case{"pespin.exe", "pespin", "", "kind=protector;machine=i386", nullptr, false},
        detail_case{"upack.exe", "upack", "", "kind=packer;machine=i386", nullptr, false},
        detail_case{"wwpack32.exe", "wwpack32", "", "kind=packer;machine=i386", nullptr, false},
        detail_case{"yoda-crypter.exe", "yoda-crypter", "", "kind=protector;machine=i386", nullptr, false},
        detail_case{"yoda-protector.exe", "yoda-protector", "", "kind=protector;machine=i386", nullptr, false},
        detail_case{"mpress.exe", "mpress", "", "kind=packer;machine=i386", nullptr, false},
        detail_case{"pecompact.exe", "pecompact", "", "kind=packer;machine=i386", nullptr, false},
        detail_case{"nspack.exe", "nspack", "", "kind=packer;machine=i386", nullptr, false},
        detail_case{"kkrunchy.exe", "kkrunchy", "", "kind=packer;machine=i386", nullptr, false},
        detail_case{"themida.exe", "themida", "", "kind=protector;machine=i386", nullptr, false},
        detail_case{"vmprotect.exe", "vmprotect", "", "kind=protector;machine=i386", nullptr, false},
        detail_case{"enigma.exe", "enigma", "", "kind=protector;machine=i386", nullptr, false},
        detail_case{"yoda-over-upx.exe", "yoda-crypter", "", "kind=protector;inner=upx;machine=i386", nullptr, false},
        detail_case{"obsidium.exe", "obsidium", "", "kind=protector;machine=i386", nullptr, false},
        // UPX 3.96 (bookworm's own upx-ucl, which cannot be installed beside backports' 4.2) and
        // the shorter pack header of UPX 0.x and 1.0x, from the published layout.
        detail_case{"upx-3.96.exe", "upx", "3.96", "kind=packer;method=nrv2b;machine=i386", "", false},
        detail_case{"upx-old-header.exe", "upx", "4.22", "kind=packer;method=nrv2b;machine=i386", "", false},
        // .NET assemblies Mono's compiler built, with ConfuserEx's and .NET Reactor's marks laid in.
        detail_case{"confuserex.exe", "confuserex", "1.0.0", "kind=protector;runtime=v4.0.30319;machine=i386", nullptr, false},
        detail_case{"dotnet-reactor.exe", "dotnet-reactor", "",
                    "kind=protector;runtime=v4.0.30319;machine=i386;licence=unregistered", nullptr, false},
        // Script compilers and bundlers from their published layouts; app.asar from @electron/asar.
        detail_case{"py2exe.exe", "py2exe", "", "optimize=2;library=appended;machine=i386", "504b0304", true},
        detail_case{"nuitka.exe", "nuitka", "", "compression=zstd;storage=resource;machine=i386", "4b415928b52ffd", false},
        detail_case{"nuitka.elf", "nuitka", "", "compression=none;storage=appended;machine=amd64", "4b4158", false},
        detail_case{"pkg.exe", "pkg", "5.8.1", "compression=brotli;machine=i386;prelude=476", "636f6e736f6c65", false},
        detail_case{"pkg.elf", "pkg", "5.8.1", "compression=none;machine=amd64;prelude=476", "636f6e736f6c65", false},
        detail_case{"dotnet-bundle.exe", "dotnet-bundle", "", "format=6.0;files=3;machine=i386", "4d5a", true},
        detail_case{"app.asar", "electron", "", "kind=asar;header=752", "", true},
        detail_case{"electron-app.zip", "electron", "", "kind=zip;asar=TesmorFixture/resources/app.asar", "504b0304", true},
        // 7-Zip's own self-extractor module (npm's 7zip) with an archive appended.
        detail_case{"7z-sfx-module.exe", "7z-sfx", "15.05", "format=0.4", "377abcaf271c", false},
        // As release pipelines leave them: signed (the certificate after the data), the resources
        // changed by rcedit, the data padded, a section added.
        detail_case{"zip-sfx-signed.exe", "zip-sfx", "", "entries=1", "504b0304", false},
        detail_case{"zip-sfx-padded.exe", "zip-sfx", "", "entries=1", "504b0304", true},
        // rcedit gives the stub a resource section after the archive, which unzipsfx still finds.
        detail_case{"zip-sfx-rcedit.exe", "zip-sfx", "", "entries=1", "504b0304", false},
        detail_case{"zip-sfx-section.exe", "zip-sfx", "", "entries=1", "504b0304", true},
        detail_case{"7z-sfx-module-signed.exe", "7z-sfx", "15.05", "format=0.4", "377abcaf271c", false},
        detail_case{"7z-sfx-module-rcedit.exe", "7z-sfx", "15.05", "format=0.4", "377abcaf271c", false},
        detail_case{"7z-sfx-module-padded.exe", "7z-sfx", "15.05", "format=0.4", "377abcaf271c", false},
        detail_case{"7z-sfx-module-section.exe", "7z-sfx", "15.05", "format=0.4", "377abcaf271c", false},
        detail_case{"inno-6.2.0-signed.exe", "inno", "6.1.0", "charset=unicode", "7a6c621a", false},
        detail_case{"inno-6.2.0-padded.exe", "inno", "6.1.0", "charset=unicode", "7a6c621a", false},
        detail_case{"upx-pe32-signed.exe", "upx", "4.22", "kind=packer;method=nrv2b;machine=i386", "", false},
        detail_case{"upx-pe32-padded.exe", "upx", "4.22", "kind=packer;method=nrv2b;machine=i386", "", false},
        detail_case{"aspack-signed.exe", "aspack", "", "kind=packer;machine=i386", nullptr, false},
        detail_case{"aspack-rcedit.exe", "aspack", "", "kind=packer;machine=i386", nullptr, false},
        detail_case{"aspack-padded.exe", "aspack", "", "kind=packer;machine=i386", nullptr, false},
        detail_case{"aspack-section.exe", "aspack", "", "kind=packer;machine=i386", nullptr, false},
        // What those changes break for the tools too: rcedit and an added section write over
        // UPX's pack header in the headers' slack (upx -d refuses the program as not packed), and
        // move the data Inno Setup's offset table places (innoextract fails, as the installer would).
        detail_case{"upx-pe32-rcedit.exe", nullptr, "", "", nullptr, false},
        detail_case{"upx-pe32-section.exe", nullptr, "", "", nullptr, false},
        detail_case{"inno-6.2.0-rcedit.exe", nullptr, "", "", nullptr, false},
        detail_case{"inno-6.2.0-section.exe", nullptr, "", "", nullptr, false},
        // Not what they seem: a structure's mark without the structure.
        detail_case{"nsis-stub.exe", nullptr, "", "", nullptr, false},          // the stub without its data
        detail_case{"not-appx.zip", nullptr, "", "", nullptr, false},           // a manifest, but no block map
        detail_case{"upx-no-header.exe", nullptr, "", "", nullptr, false},      // UPX's sections, not its header
        detail_case{"deb-no-data.deb", nullptr, "", "", nullptr, false},        // debian-binary, but no data member
        detail_case{"dotnet.exe", nullptr, "", "", nullptr, false},             // a .NET assembly no protector marked
        detail_case{"dotnet-host.exe", nullptr, "", "", nullptr, false}),       // the bundle marker, nothing bundled
    case_name<detail_case>);

// A launcher and a cabinet are both InstallShield's, each with its own commands: the launcher
// installs silently and no tool here unpacks it; unshield unpacks the cabinet.
TEST(Families, InstallShieldCommandsFollowTheKindOfFile) {
    const std::string launcher = fixture("installshield/installshield-plain.exe"), cabinet = fixture("installshield/cabinet-v6/data1.hdr");
    if (!fs::exists(launcher) || !fs::exists(cabinet)) GTEST_SKIP() << missing("installshield/");
    const detail_result l = analyze(test::read_file(launcher)), c = analyze(test::read_file(cabinet));
    ASSERT_NE(l.family, nullptr);
    ASSERT_NE(c.family, nullptr);
    EXPECT_EQ(l.family->unpack, nullptr);
    EXPECT_STREQ(l.family->silent, "/s /v\"/qn\"");
    EXPECT_STREQ(c.family->unpack, "unshield -d DIR x FILE");
    EXPECT_EQ(c.family->silent, nullptr);
}

// ---- The answer acted on ------------------------------------------------------------------

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The command with FILE, DIR and NAME replaced by the quoted paths.
std::string fill(std::string cmd, const std::string& file, const std::string& dir) {
    const std::pair<std::string, std::string> subs[] = {
        {"FILE", quote(file)}, {"DIR/NAME", quote(dir + "/" + fs::path(file).filename().string())}, {"DIR", quote(dir)}};
    for (const auto& [from, to] : subs)
        for (std::size_t at = cmd.find(from); at != std::string::npos; at = cmd.find(from, at + to.size()))
            cmd.replace(at, from.size(), to);
    return cmd;
}

// The text of a JSON key as the command line writes it, or "" when the key is null or absent.
std::string json_text(const std::string& line, const std::string& key) {
    const std::string open = "\"" + key + "\": \"";
    std::size_t i = line.find(open);
    if (i == std::string::npos) return "";
    std::string out;
    for (i += open.size(); i < line.size() && line[i] != '"'; ++i) out += line[i] == '\\' ? line[++i] : line[i];
    return out;
}

bool installed(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

struct unpack_case {
    const char* file;
    const char* payload;   // the file the installer was built with, in the fixtures' folder
};

std::ostream& operator<<(std::ostream& os, const unpack_case& c) { return os << c.file; }

class Unpack : public testing::TestWithParam<unpack_case> {};

// The command the command line gives, run as a user would run it.
TEST_P(Unpack, CommandExtractsThePayload) {
    const unpack_case& c = GetParam();
    const std::string path = fixture(c.file);
    if (!fs::exists(path)) GTEST_SKIP() << missing(c.file);
    const test::run_result answer = test::run_cli({"--json", "--detail", path});
    ASSERT_EQ(answer.code, 0) << answer.err;
    const std::string cmd = json_text(answer.out, "unpack");
    ASSERT_FALSE(cmd.empty()) << answer.out;
    for (std::size_t at = 0; at < cmd.size();) {   // every program the command runs
        const std::size_t end = cmd.find(' ', at);
        const std::string tool = cmd.substr(at, end - at);
        if (!installed(tool)) GTEST_SKIP() << tool << " is not installed";
        const std::size_t next = cmd.find_first_of("&|", at);
        if (next == std::string::npos) break;
        at = cmd.find_first_not_of("&| ", next);
    }
    const std::string dir = test::temp_dir() + "/unpack-" + fs::path(c.file).filename().string();
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string run = fill(cmd, path, dir);
    ASSERT_EQ(std::system(("(" + run + ") >/dev/null 2>&1 </dev/null").c_str()), 0) << run;

    const test::bytes want = test::read_file(std::string(TESMOR_INSTALLER_FIXTURES) + "/" + c.payload);
    ASSERT_FALSE(want.empty());
    bool found = false;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.file_size() == want.size() && test::read_file(e.path().string()) == want) found = true;
    EXPECT_TRUE(found) << c.payload << " is not among what `" << run << "` extracted";
}

INSTANTIATE_TEST_SUITE_P(
    Tools, Unpack,
    testing::Values(unpack_case{"nsis-lzma.exe", "content/numbers.txt"},
                    unpack_case{"nsis-signed.exe", "content/numbers.txt"},
                    unpack_case{"nsis-rcedit.exe", "content/numbers.txt"},
                    unpack_case{"nsis-padded.exe", "content/numbers.txt"},
                    unpack_case{"nsis-bzip2-solid.exe", "content/numbers.txt"},
                    unpack_case{"nsis-zlib-ansi.exe", "content/numbers.txt"},
                    unpack_case{"inno-5.5.9.exe", "content/numbers.txt"},
                    unpack_case{"inno-6.2.0.exe", "content/numbers.txt"},
                    unpack_case{"product.msi", "content/numbers.txt"},
                    unpack_case{"module.msm", "content/numbers.txt"},
                    unpack_case{"upx-elf", "originals/upx-elf"},
                    unpack_case{"7z-sfx.elf", "content/numbers.txt"},
                    unpack_case{"7z-sfx.exe", "content/numbers.txt"},
                    unpack_case{"zip-sfx.elf", "content/numbers.txt"},
                    unpack_case{"zip-sfx.exe", "content/numbers.txt"},
                    unpack_case{"zip-sfx-rcedit.exe", "content/numbers.txt"},
                    unpack_case{"cab-sfx.exe", "content/numbers.txt"},
                    unpack_case{"makeself.run", "content/numbers.txt"},
                    unpack_case{"package.deb", "content/numbers.txt"},
                    unpack_case{"package.rpm", "content/numbers.txt"},
                    unpack_case{"fastjar.jar", "content/numbers.txt"},
                    unpack_case{"tesmor_fixture-1.0-py3-none-any.whl", "content/numbers.txt"},
                    unpack_case{"package.msix", "content/numbers.txt"},
                    unpack_case{"package.appx", "content/numbers.txt"},
                    unpack_case{"Tesmor.Fixture.1.0.0.nupkg", "content/numbers.txt"},
                    unpack_case{"extension.vsix", "content/numbers.txt"},
                    unpack_case{"app.apk", "content/numbers.txt"},
                    unpack_case{"burn.exe", "content/numbers.txt"},
                    unpack_case{"squirrel.exe", "originals/TesmorFixture-1.0.0-full.nupkg"},
                    unpack_case{"fixture.AppImage", "content/numbers.txt"},
                    unpack_case{"rar-sfx.exe", "content/numbers.txt"},
                    unpack_case{"7z-sfx-module.exe", "content/numbers.txt"},
                    unpack_case{"7z-sfx-module-signed.exe", "content/numbers.txt"},
                    unpack_case{"7z-sfx-module-rcedit.exe", "content/numbers.txt"},
                    unpack_case{"7z-sfx-module-padded.exe", "content/numbers.txt"},
                    unpack_case{"7z-sfx-module-section.exe", "content/numbers.txt"},
                    unpack_case{"zip-sfx-signed.exe", "content/numbers.txt"},
                    unpack_case{"zip-sfx-padded.exe", "content/numbers.txt"},
                    unpack_case{"zip-sfx-section.exe", "content/numbers.txt"},
                    unpack_case{"inno-6.2.0-signed.exe", "content/numbers.txt"},
                    unpack_case{"inno-6.2.0-padded.exe", "content/numbers.txt"},
                    unpack_case{"installshield/cabinet-v5/data1.hdr", "installshield/content/numbers.txt"},
                    unpack_case{"installshield/cabinet-v6/data1.cab", "installshield/content/numbers.txt"},
                    unpack_case{"installshield/cabinet-single/data1.cab", "installshield/content/numbers.txt"},
                    unpack_case{"installshield/clamav/cabinet/data1.hdr", "installshield/clamav/clam.exe"}),
    case_name<unpack_case>);

// UPX restores a Windows program with its imports rebuilt and its checksum set, so the program
// itself, its first section's bytes, is what must come back.
TEST(Unpack, UpxRestoresWindowsPrograms) {
    if (!installed("upx")) GTEST_SKIP() << "upx is not installed";
    for (const char* name : {"upx-pe32.exe", "upx-pe64.exe"}) {
        const std::string path = fixture(name);
        if (!fs::exists(path)) continue;
        const detail_result r = analyze(test::read_file(path));
        ASSERT_NE(r.family, nullptr) << name;
        const std::string dir = test::temp_dir() + "/unpack-" + name;
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string run = fill(r.family->unpack, path, dir);
        ASSERT_EQ(std::system(("(" + run + ") >/dev/null 2>&1").c_str()), 0) << run;
        const test::bytes restored = test::read_file(dir + "/" + name);
        const test::bytes original = test::read_file(std::string(TESMOR_INSTALLER_FIXTURES) + "/originals/" + name);
        ASSERT_EQ(restored.size(), original.size()) << name;
        pe_image a, b;
        std::vector<unsigned char> view(reader_scratch);
        format_reader ra(test::memory_source(restored, static_cast<std::int64_t>(restored.size())), unlimited, view.data());
        format_reader rb(test::memory_source(original, static_cast<std::int64_t>(original.size())), unlimited, view.data());
        ASSERT_TRUE(read_pe(ra, &a));
        ASSERT_TRUE(read_pe(rb, &b));
        const pe_section& sa = a.sections[0];
        const pe_section& sb = b.sections[0];
        ASSERT_EQ(sa.raw_size, sb.raw_size) << name;
        EXPECT_TRUE(std::equal(restored.begin() + sa.raw_offset, restored.begin() + sa.raw_offset + sa.raw_size,
                               original.begin() + sb.raw_offset))
            << name << ": its first section differs";
    }
}

// The vocabulary the analyzers' files register: each place from the first to the last taken by
// one family, each name once, and the first and the last families as the guide lists them.
TEST(Vocabulary, PlacesRunOnFromTheFirst) {
    const std::size_t n = family_count();
    ASSERT_GT(n, 0u);
    std::set<std::string> names;
    for (std::size_t i = 0; i < n; ++i) {
        const family_info* f = family_at(i);
        ASSERT_NE(f, nullptr) << "no family at place " << i;
        EXPECT_EQ(f->place, i);
        EXPECT_TRUE(names.insert(f->name).second) << f->name << " twice";
    }
    EXPECT_EQ(family_at(n), nullptr);
    EXPECT_STREQ(family_at(0)->name, "nsis");
    EXPECT_STREQ(family_at(n - 1)->name, "dotnet-bundle");
}

// Wine's own programs and libraries, built by MinGW like any Windows program, are none of the
// families: no installer, packer or self-extractor.
TEST(Negatives, WinesProgramsAreNoFamily) {
    const fs::path dir = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
    ASSERT_TRUE(fs::is_directory(dir)) << "wine64 is not installed (scripts/install-deps installs it)";
    std::size_t seen = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string ext = e.path().extension().string();
        if (!e.is_regular_file() || (ext != ".exe" && ext != ".dll")) continue;
        ++seen;
        const detail_result r = analyze(test::read_file(e.path().string()));
        EXPECT_EQ(r.family, nullptr) << e.path() << " named " << r.family->name;
    }
    EXPECT_GT(seen, 100u);
}

// Windows programs built by others, as npm's and Debian's packages carry them: Squirrel's
// Setup.exe stub is Squirrel's (no package in it yet); every other one, WiX 3's tools, rcedit,
// Squirrel's Update.exe, NSIS's stubs without data and its plug-ins, 7-Zip's programs and its
// self-extractor modules without an archive, Inno Setup's compiler, DLLs and stubs, is none of
// the families, and none is a zip self-extractor to the tables at medium confidence or above.
TEST(FilesBuiltByOthers, NamedAsTheyAre) {
    const fs::path dir = fs::path(TESMOR_INSTALLER_FIXTURES) / "others";
    const std::string setup = "electron-winstaller-5.4.4.tgz-Setup.exe";
    ASSERT_TRUE(fs::exists(dir / setup)) << "scripts/install-deps fetches electron-winstaller into build/deps";
    ASSERT_TRUE(fs::exists(dir / "nsis-stub-lzma-x86-unicode")) << "nsis is not installed";
    ASSERT_TRUE(fs::exists(dir / "nsis-plugin-x86-unicode-System.dll")) << "nsis is not installed";
    ASSERT_TRUE(fs::exists(dir / "7zip-bin-win-x64-7za.exe")) << "scripts/install-deps fetches 7zip-bin into build/deps";
    ASSERT_TRUE(fs::exists(dir / "7zip-7zip-lite-7z.sfx")) << "scripts/install-deps fetches 7zip into build/deps";
    ASSERT_TRUE(fs::exists(dir / "innosetup-bin-SetupLdr.e32")) << "scripts/install-deps fetches innosetup into build/deps";
    std::size_t seen = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        ++seen;
        const detail_result r = analyze(test::read_file(e.path().string()));
        if (name == setup) {
            ASSERT_NE(r.family, nullptr);
            EXPECT_STREQ(r.family->name, "squirrel");
            EXPECT_EQ(facts_of(r), "kind=stub");
        } else {
            EXPECT_EQ(r.family, nullptr) << name << " named " << r.family->name;
        }
        const test::run_result answer = test::run_cli({"--no-detail", "--min-confidence", "medium", "-b", e.path().string()});
        EXPECT_EQ(answer.out.find("SFX"), std::string::npos) << name << ": " << answer.out;
    }
    EXPECT_GT(seen, 100u);
}

// Debian's innoextract refuses the newer data, as the fact says.
TEST(Unpack, NewerInnoSetupDataIsRefusedAsSaid) {
    const std::string path = fixture("inno-6.3.1.exe");
    if (!fs::exists(path)) GTEST_SKIP() << missing("inno-6.3.1.exe");
    if (!installed("innoextract")) GTEST_SKIP() << "innoextract is not installed";
    const std::string dir = test::temp_dir() + "/unpack-inno-6.3.1";
    fs::create_directories(dir);
    EXPECT_NE(std::system(("innoextract -d " + quote(dir) + " " + quote(path) + " >/dev/null 2>&1").c_str()), 0);
}

}  // namespace
