// The confidence of answers: archives made by real tools at their best level, damaged copies of
// them below high, files from the system that merely begin with an archive's bytes at low, and
// every check within its read budget and inside the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/formats/ar.h"
#include "engine/formats/cfb.h"
#include "engine/formats/checks.h"
#include "tests/support.h"
#include "engine/tables.h"
#include "engine/formats/zip.h"

namespace fs = std::filesystem;
using test::bytes;

namespace {

const char* level_name(confidence c) {
    static const char* const names[] = {"none", "low", "medium", "high"};
    return names[static_cast<int>(c)];
}

// A source that records what the check asks of it.
struct recording {
    const bytes* data;
    unsigned reads = 0;
    std::size_t bytes_read = 0;
    bool past_end = false;
};

long long recording_read(void* ctx, std::uint64_t offset, void* buf, std::size_t n) {
    auto* r = static_cast<recording*>(ctx);
    ++r->reads;
    r->bytes_read += n;
    if (offset > r->data->size() || n > r->data->size() - offset) r->past_end = true;
    return test::memory_read_at(const_cast<bytes*>(r->data), offset, buf, n);
}

const user_tables& modern_rows() {
    static user_tables t;
    static const bool loaded = [] {
        std::ifstream in(TESMOR_MODERN_SIG, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        std::vector<load_problem> problems;
        return add_user_rows(t, "modern.sig", text.data(), text.size(), problems);
    }();
    EXPECT_TRUE(loaded);
    return t;
}

const sig_entry* row_of(const id_match& m, const user_tables& extra) {
    const std::size_t i = static_cast<std::size_t>(m.row - 1);
    if (m.table == sig_table::header) return i < header_rows ? &header_table[i] : &extra.header[i - header_rows];
    if (m.table == sig_table::sfx) return i < sfx_rows ? &sfx_table[i] : &extra.sfx[i - sfx_rows];
    return nullptr;
}

struct outcome {
    std::string type;
    confidence level;
    std::uint64_t offset;   // where the signature stands
};

// Identifies data (with the modern table and extra rows), then confirms the answer through a
// recording source, and holds the check to its budget and to the data.
outcome confirm(const bytes& data, const user_tables& extra = modern_rows()) {
    static std::vector<unsigned char> work(sfx_window), fresh(sfx_window);
    id_match m{};
    std::size_t kept = 0;
    EXPECT_EQ(identify_source(test::memory_source(data, static_cast<std::int64_t>(data.size())), 0, work.data(), &m,
                              &extra, &kept),
              id_result::ok);
    recording rec{&data};
    const byte_source src{&rec, static_cast<std::int64_t>(data.size()), recording_read};
    confidence level{};
    EXPECT_EQ(match_confidence(src, m, &extra, fresh.data(), 0, &level), id_result::ok);
    EXPECT_FALSE(rec.past_end) << "a read past the end of the data";
    const sig_entry* row = row_of(m, extra);
    const format_check* check = row ? check_for(*row, m.table) : nullptr;
    const read_budget budget = check ? check->budget : read_budget{0, 0};
    EXPECT_LE(rec.reads, budget.reads);
    EXPECT_LE(rec.bytes_read, budget.bytes);
    // The same level when the bytes identification kept are handed over, for fewer reads.
    const byte_source plain = test::memory_source(data, static_cast<std::int64_t>(data.size()));
    confidence from_head{};
    EXPECT_EQ(match_confidence(plain, m, &extra, work.data(), kept, &from_head), id_result::ok);
    EXPECT_EQ(from_head, level);
    return {m.info.name, level, m.offset};
}

bytes from_hex(const char* hex) {
    bytes b;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) b.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return b;
}

// Archives no Debian tool writes, built by hand after the formats' documents and accepted by
// their readers: RAR 4 (lsar tests it, CRCs included), RAR 5 (7-Zip tests it) and ACE 2 (unace
// reads its main header and refuses it with one bit of the CRC changed).
const bytes rar4 = from_hex(
    "526172211a0700cf907300000d00000000000000483b74008025000300000003000000037a7a6fed214c8e5a14300500a481000061"
    "2e74787468690ac43d7b00400700");
const bytes rar5 = from_hex(
    "526172211a070100c51a33320301000086d96b85130202030403a4037a7a6fed000105612e74787468690a19b23a3503050000");
const bytes ace = from_hex(
    "ee631b000000002a2a4143452a2a0a0a0200214c8e5a000000000000000000d9dd24000101000300000003000000214c8e5a2000"
    "0000858590120000000000000500612e74787468690a");

// RAR 5 with encrypted headers (rar -hp), after "RAR 5.0 archive format": the marker, the
// archive encryption header in the clear (type 4: version 0, a password check, KDF count 15,
// the salt and the check value), its CRC-32 over the size and the header; then headers that are
// ciphertext. Made from the document alone: no Debian tool writes RAR 5, and no reader opens
// this one without its password.
bytes rar5_encrypted_headers() {
    bytes b = from_hex("526172211a070100");
    bytes header = from_hex("2104000001" "0f" "00112233445566778899aabbccddeeff" "0123456789abcdef01234567");
    const std::uint32_t crc = crc32(header.data(), header.size());
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(crc >> (8 * i)));
    b.insert(b.end(), header.begin(), header.end());
    for (int i = 0; i < 64; ++i) b.push_back(static_cast<unsigned char>(i * 37 + 11));
    return b;
}

bytes fixture(const std::string& name) {
    for (const char* dir : {TESMOR_FIXTURES, TESMOR_MODERN_FIXTURES}) {
        const std::string path = test::native_path(std::string(dir) + "/" + name);
        if (fs::exists(path)) return test::read_file(path);
    }
    return {};
}

bytes named(const std::string& name) {
    if (name == "rar4") return rar4;
    if (name == "rar5") return rar5;
    if (name == "rar5-encrypted-headers") return rar5_encrypted_headers();
    if (name == "ace") return ace;
    return fixture(name);
}

// A small executable stub in front of an archive, as self-extractors are made.
bytes behind_stub(const bytes& archive) {
    bytes b(4096 + archive.size(), 0);
    b[0] = 'M';
    b[1] = 'Z';
    std::copy(archive.begin(), archive.end(), b.begin() + 4096);
    return b;
}

struct real_case {
    const char* file;
    const char* type;
    confidence level;
};

void PrintTo(const real_case& c, std::ostream* os) { *os << c.file; }

class MadeByTools : public testing::TestWithParam<real_case> {};

TEST_P(MadeByTools, ReachTheirBestLevel) {
    const real_case& c = GetParam();
    const bytes data = named(c.file);
    if (data.empty()) GTEST_SKIP() << c.file << " was not made: its tool is not installed";
    const outcome o = confirm(data);
    EXPECT_EQ(o.type, c.type);
    EXPECT_STREQ(level_name(o.level), level_name(c.level));
}

using enum confidence;

INSTANTIATE_TEST_SUITE_P(
    Archives, MadeByTools,
    testing::Values(real_case{"zip.zip", "ZIP", high}, real_case{"rar4", "RAR", high}, real_case{"rar5", "RAR", high},
                    real_case{"rar5-encrypted-headers", "RAR", high},
                    real_case{"ace", "ACE", high}, real_case{"archive.7z", "7-ZIP", high},
                    real_case{"archive.cab", "CAB (Microsoft Cabinet)", high},
                    real_case{"numbers.txt.gz", "GZIP (GNU ZIP)", medium},
                    real_case{"numbers.txt.bz2", "BZIP-2", high}, real_case{"archive.arj", "ARJ", high},
                    real_case{"archive.lzh", "LHA", high}, real_case{"archive.arc", "ARC", high},
                    real_case{"gnu.tar", "GNU TAR", high}, real_case{"posix.tar", "POSIX TAR", high},
                    real_case{"ustar.tar", "POSIX TAR", high}, real_case{"newc.cpio", "CPIO", high},
                    real_case{"crc.cpio", "CPIO", high}, real_case{"odc.cpio", "CPIO", high},
                    real_case{"bin.cpio", "CPIO", high}, real_case{"lib.a", "UNIX archive (ar)", high},
                    real_case{"numbers.txt.lzo", "LZOP", high}, real_case{"package.rpm", "Red Hat Package (RPM)", high},
                    real_case{"installer.exe", "Nullsoft Scriptable Install System (NSIS)", high},
                    real_case{"signed-installer.exe", "Nullsoft Scriptable Install System (NSIS)", high},
                    real_case{"numbers.xz", "XZ", high}, real_case{"numbers.zst", "Zstandard", high},
                    real_case{"numbers.lz", "LZIP", high}, real_case{"image.sqsh", "SquashFS", high},
                    real_case{"genisoimage.iso", "ISO 9660 CD-ROM image", high},
                    real_case{"xorriso.iso", "ISO 9660 CD-ROM image", high},
                    real_case{"numbers.lz4", "LZ4", high}, real_case{"numbers-legacy.lz4", "LZ4 (legacy frame)", high},
                    real_case{"numbers-pzstd.zst", "Zstandard/LZ4 skippable frame", high},
                    real_case{"image.cramfs", "cramfs", high}, real_case{"padded.cramfs", "cramfs", high},
                    real_case{"crawl.warc", "WARC (Web ARChive)", high}, real_case{"pipable.wim", "WIM (pipable)", high},
                    real_case{"hello.uue", "UUE/XXE Encode", medium},
                    real_case{"numbers.txt.Z", "Compress", medium}, real_case{"archive.shar", "UNIX shell archive (shar)", medium},
                    real_case{"numbers.txt.rz", "RZIP", medium}, real_case{"numbers.txt_", "Microsoft LZSS", high},
                    real_case{"archive.kgb", "KGB", medium}, real_case{"archive.shk", "NuLIB", high},
                    real_case{"tone.wv", "WavPack", high}, real_case{"page.djvu", "DJVU (Digital View)", high},
                    real_case{"hello.hqx", "BinHex", high}, real_case{"numbers.b64", "MIME Encode (Base 64)", medium},
                    real_case{"numbers.lrz", "LRZIP", medium}, real_case{"archive.zpaq", "ZPAQ", medium},
                    real_case{"bsdtar.xar", "XAR", high}, real_case{"bsdtar-md5.xar", "XAR", high},
                    // No checksum of the table of contents to verify.
                    real_case{"bsdtar-none.xar", "XAR", medium},
                    // A WIM file answers to the built-in row whose two bytes begin its magic.
                    real_case{"image.wim", "MSXIE", high},
                    // Streams without a checksum, decoded from their start.
                    real_case{"numbers-0.lzma", "LZMA (lzma-alone)", medium},
                    real_case{"numbers-6.lzma", "LZMA (lzma-alone)", medium},
                    // chmcmd's header, its second GUID the first written again.
                    real_case{"help.chm", "CHM (Compiled HTML)", high},
                    // Parchive's index of the set and a parity volume.
                    real_case{"archive.par", "PAR", high}, real_case{"archive.p01", "PAR", high}),
    [](const auto& info) {
        std::string name = info.param.file;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Self-extractors: the level of the archive found in the executable.
TEST(SelfExtractors, TakeTheLevelOfTheArchiveAtTheirOffset) {
    const struct {
        const char* archive;
        const char* type;
    } cases[] = {{"zip.zip", "ZIP SFX"}, {"archive.7z", "7-ZIP SFX"}, {"archive.cab", "CAB SFX"}, {"rar4", "RAR SFX"},
                 {"rar5", "RAR SFX"}, {"ace", "ACE SFX"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const bytes archive = named(c.archive);
        if (archive.empty()) continue;
        const outcome o = confirm(behind_stub(archive));
        EXPECT_EQ(o.type, c.type);
        EXPECT_EQ(o.level, high);
    }
}

// A damaged copy: one byte of a checked structure changed, or the archive cut short.
struct damage_case {
    const char* file;
    long long flip;   // the byte changed, counted from where the signature stands
    long long keep;   // bytes kept of the cut copy; half of them when -2
    bool from_end = false;   // flip counts from the end of the file instead
};

void PrintTo(const damage_case& c, std::ostream* os) { *os << c.file; }

class Damaged : public testing::TestWithParam<damage_case> {};

TEST_P(Damaged, CopiesFallBelowHigh) {
    const damage_case& c = GetParam();
    const bytes whole = named(c.file);
    if (whole.empty()) GTEST_SKIP() << c.file << " was not made: its tool is not installed";
    const outcome intact = confirm(whole);
    const std::string type = intact.type;

    bytes flipped = whole;
    const long long base = c.from_end ? static_cast<long long>(whole.size()) : static_cast<long long>(intact.offset);
    flipped.at(static_cast<std::size_t>(base + c.flip)) ^= 0x01;
    const outcome f = confirm(flipped);
    EXPECT_EQ(f.type, type) << "the signature itself was changed";
    EXPECT_LT(f.level, high) << "flipped: " << level_name(f.level);

    const std::size_t keep = c.keep == -2 ? whole.size() / 2 : static_cast<std::size_t>(c.keep);
    const bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
    const outcome t = confirm(cut);
    if (t.type == type) {
        EXPECT_LT(t.level, high) << "cut: " << level_name(t.level);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Archives, Damaged,
    testing::Values(damage_case{"zip.zip", 14, -2},            // the local header's CRC; the directory lost
                    damage_case{"rar4", 12, 15},               // the main header's size; cut inside it
                    damage_case{"rar5", 13, 12},               // the main header's type
                    damage_case{"rar5-encrypted-headers", 30, 20},   // the salt, under the CRC; cut inside it
                    damage_case{"ace", 9, 20},                 // the host system
                    damage_case{"archive.7z", 8, -2},          // the start header's CRC; the next header lost
                    damage_case{"archive.cab", 16, -2},        // where the files start
                    damage_case{"numbers.txt.bz2", 5, -2},     // the first block's magic; the end lost
                    damage_case{"archive.arj", 20, 30},        // inside the main header
                    damage_case{"archive.lzh", 6, -2},         // the first member's size
                    damage_case{"archive.arc", 15, -2},        // the first member's size
                    damage_case{"gnu.tar", -157, 300},         // the mode, under the checksum
                    damage_case{"posix.tar", -109, 300},       // the checksum itself
                    damage_case{"newc.cpio", 61, 100},         // the first file's size
                    damage_case{"odc.cpio", 70, 60},           // the first file's size
                    damage_case{"bin.cpio", 22, 20},           // the first file's size
                    damage_case{"lib.a", 56, -2},              // the first member's size
                    damage_case{"numbers.txt.lzo", 20, 20},    // under the header checksum
                    damage_case{"package.rpm", 97, 200},       // the signature header's magic
                    damage_case{"installer.exe", 18, -2},      // the length of the installer's data
                    damage_case{"signed-installer.exe", 19, -2},   // its length, so that its data ends elsewhere
                    damage_case{"numbers.xz", 7, 10},          // the check type, under the CRC
                    damage_case{"numbers.zst", 8, -2},         // the first block's size
                    damage_case{"numbers.lz", -3, -2, true},   // the member size in the trailer
                    damage_case{"image.sqsh", 22, -2},         // the block size's log2
                    damage_case{"numbers.lz4", 6, -2},         // the descriptor's checksum
                    damage_case{"numbers-legacy.lz4", 6, -2},  // the first block's size
                    damage_case{"numbers-pzstd.zst", 5, 10},   // the skippable frame's size; cut inside it
                    damage_case{"image.cramfs", -4, -2},       // the superblock's zero field
                    damage_case{"padded.cramfs", 57, -2},      // the root's offset: its first entry is elsewhere
                    damage_case{"crawl.warc", 10, 300},        // a field's name; cut inside the first block
                    damage_case{"pipable.wim", 209, 210},      // the stream header's magic
                    damage_case{"genisoimage.iso", 83, 33000},   // the big-endian volume size
                    damage_case{"numbers.txt_", 10, -2},       // the original size
                    damage_case{"archive.shk", 20, 40},        // under the master header's CRC; cut inside it
                    damage_case{"tone.wv", 4, -2},             // the first block's size
                    damage_case{"page.djvu", 11, -2},          // the form's size
                    damage_case{"hello.hqx", 52, -2},          // a character of the encoded header
                    damage_case{"bsdtar.xar", 40, 30},         // inside the compressed table of contents
                    damage_case{"bsdtar-md5.xar", 40, 300},    // inside the compressed table of contents; cut inside it
                    damage_case{"help.chm", 0x78, 0x70},       // the directory's ITSP; cut before it
                    damage_case{"archive.par", 0x30 + 0x48, 0x60},   // a file's MD5, under the set hash
                    damage_case{"archive.p01", 0x20, -2},      // the set hash itself; the data cut
                    damage_case{"image.wim", 81, -2}),         // where the XML data starts
    [](const auto& info) {
        std::string name = info.param.file;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A member followed by other bytes (libarchive's test_compat_lzip_2.tlz is one): the header and
// the stream's start give medium without the trailer at the end, and the member's own trailer,
// right after its stream, verifies for high.
TEST(Lzip, AMemberFollowedByOtherBytesKeepsItsLevel) {
    const bytes member = fixture("numbers.lz");
    if (member.empty()) GTEST_SKIP() << "lzip is not installed";
    bytes junk = member;
    for (int i = 0; i < 300; ++i) junk.push_back(static_cast<unsigned char>(i * 7 + 3));
    EXPECT_EQ(confirm(junk).level, high);
    bytes bad_crc = junk;
    bad_crc[member.size() - 20] ^= 0x01;   // the trailer's CRC-32 of the data
    EXPECT_EQ(confirm(bad_crc).level, medium);
    // The stream damaged: its decoding meets a packet no stream holds.
    bytes bad_stream = member;
    bad_stream[12] ^= 0x01;
    EXPECT_EQ(confirm(bad_stream).level, low);
}

// lzma-alone: a stream damaged near its start, or other bytes behind the header, do not decode.
TEST(LzmaAlone, StreamsThatDoNotDecodeStayLow) {
    const bytes lzma = fixture("numbers-6.lzma");
    if (lzma.empty()) GTEST_SKIP() << "xz is not installed";
    bytes damaged = lzma;
    damaged[20] ^= 0x01;
    EXPECT_EQ(confirm(damaged).level, low);
    bytes other(lzma.begin(), lzma.begin() + 13);
    for (int i = 0; i < 2000; ++i) other.push_back(static_cast<unsigned char>(i * 151 + 17));
    other[13] = 0;   // even with the range coder's zero first byte
    EXPECT_EQ(confirm(other).level, low);
    const bytes cut(lzma.begin(), lzma.begin() + 13 + 200);
    EXPECT_EQ(confirm(cut).level, medium) << "its start decodes";
}

// Scripts that call themselves shell archives in their comment but unpack nothing from a
// here-document, or never exit, stay low; GNU shar's own output of every kind is medium.
TEST(Shar, TheScriptsGrammarIsRead) {
    const auto level = [](const std::string& script) {
        return confirm(bytes(script.begin(), script.end())).level;
    };
    const std::string head = "#!/bin/sh\n# This is a shell archive.\n#\n";
    EXPECT_EQ(level(head + "echo x - hello.txt\nsed 's/^X//' >hello.txt << 'END-of-file'\nXhello\nEND-of-file\nexit\n"),
              medium);
    EXPECT_EQ(level(head + "echo nothing is unpacked here\nexit 0\n"), low);
    EXPECT_EQ(level(head + "cat > a << 'EOF'\nnever closed\nexit 0\n"), low);
    EXPECT_EQ(level(head + "cat > a << 'EOF'\na\nEOF\necho no exit\n"), low);
    EXPECT_EQ(level(head + "cat > a << 'EOF'\n\x01\x02\nEOF\nexit 0\n"), low) << "not text";
    const bytes shar = fixture("archive.shar");
    if (shar.empty()) GTEST_SKIP() << "sharutils is not installed";
    bytes no_exit(shar.begin(), shar.end() - 8);
    EXPECT_EQ(confirm(no_exit).level, low);
}

#ifdef TESMOR_CONTAINER_FIXTURES
// InstallShield's cabinets: the set InstallShield built for ClamAV's tests, and sets written from
// unshield's layout (version 5 and 6). A header file's descriptor holds together; a volume of
// data is high when its last file ends it, medium where InstallShield left those fields zero.
TEST(InstallShieldCabinets, ReachTheirLevelAndDamagedCopiesFall) {
    const std::string dir = std::string(TESMOR_CONTAINER_FIXTURES) + "/installshield/";
    const struct {
        const char* file;
        confidence level;
    } cases[] = {{"clamav/cabinet/data1.hdr", high}, {"clamav/cabinet/data1.cab", medium},
                 {"clamav/cabinet/data2.cab", medium}, {"cabinet-v5/data1.hdr", high}, {"cabinet-v5/data1.cab", high},
                 {"cabinet-v6/data1.hdr", high}, {"cabinet-v6/data1.cab", high}, {"cabinet-single/data1.cab", high}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const bytes data = test::read_file(test::native_path(dir + c.file));
        ASSERT_FALSE(data.empty());
        const outcome o = confirm(data);
        EXPECT_EQ(o.type, "InstallShield CAB (New)");
        EXPECT_STREQ(level_name(o.level), level_name(c.level));
        if (c.level != high) continue;
        bytes damaged = data;
        const bool volume = le32(data.data() + 16) == 0;
        // A volume's last file offset; a descriptor's count of files, made far too large.
        damaged[volume ? 20 + (le32(data.data() + 4) >> 12 == 0x1005 ? 28 : 40) : 0x200 + 0x2B] ^= 0x40;
        EXPECT_LT(confirm(damaged).level, high);
        const bytes cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() - 1));
        EXPECT_LT(confirm(cut).level, high);
    }
}
#endif

// HA archives, written from the published layout (no Debian tool writes HA): the headers agreeing
// where the sizes say, to the archive's end, give high; text that begins "HA" stays low.
TEST(HaArchives, HeadersWhereTheSizesSay) {
    const auto entry = [](bytes& b, unsigned char type, const std::string& name, const std::string& data) {
        const auto put = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        b.push_back(type);
        put(static_cast<std::uint32_t>(data.size()));
        put(static_cast<std::uint32_t>(data.size()));
        put(crc32(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
        put(0x5A8E4C21);
        b.push_back(0);   // the path, empty
        b.insert(b.end(), name.begin(), name.end());
        b.push_back(0);
        b.push_back(2);   // the machine's block: Unix, its mode
        b.push_back(0x21);
        b.push_back(0);
        b.insert(b.end(), data.begin(), data.end());
    };
    bytes ha = {'H', 'A', 2, 0};
    entry(ha, 0x20, "hello.txt", "hello tesmor\n");
    entry(ha, 0x20, "numbers.txt", "1\n2\n3\n");
    EXPECT_EQ(confirm(ha).type, "HA");
    EXPECT_EQ(confirm(ha).level, high);
    bytes longer = ha;
    longer[5] ^= 0x01;   // the first file's packed size
    longer[9] ^= 0x01;   // and its original size, as a stored file's must agree
    EXPECT_EQ(confirm(longer).level, medium);
    const bytes cut(ha.begin(), ha.end() - 1);
    EXPECT_EQ(confirm(cut).level, medium);
    // More files than the check walks: three headers agreeing, read within its budget.
    bytes four = {'H', 'A', 4, 0};
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) entry(four, 0x20, name, "some text\n");
    EXPECT_EQ(confirm(four).level, high);
    const std::string text = "HACKING\n=======\n\nRead this first: the code is in src/ and the tests in tests/.\n";
    EXPECT_EQ(confirm(bytes(text.begin(), text.end())).level, low);
}

// Files of the system that hold an archive's bytes where the tables look, and are no archives:
// the answer stays what the tables say, at low.
TEST(NoArchives, StayLow) {
    std::vector<std::string> files = {test::native_path(std::string(TESMOR_FIXTURES) + "/terminfo-entry"),
                                      "/usr/share/wine/nls/c_037.nls",
                                      "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/opcservices.dll",
                                      "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/mciwave.dll",
                                      "/usr/lib/i386-linux-gnu/wine/i386-windows/cabinet.dll",
                                      "/usr/lib/i386-linux-gnu/wine/i386-windows/user.exe16",
                                      // Parquet (pandas' test data) begins "PAR1", as Parchive's "PAR" and zeros do not.
                                      "/usr/lib/python3/dist-packages/pandas/tests/io/data/parquet/simple.parquet"};
    if (fs::exists("/usr/share")) {
        for (const auto& d : fs::directory_iterator("/usr/share"))
            if (d.path().filename().string().rfind("cmake-", 0) == 0)
                files.push_back((d.path() / "Help/prop_tgt/MSVC_RUNTIME_LIBRARY.rst").string());
    }
    int seen = 0;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const bytes data = test::read_file(test::native_path(f));
        if (data.empty()) continue;
        const outcome o = confirm(data);
        EXPECT_NE(o.type, "-- unknown --") << "no longer an example: the tables do not name it";
        EXPECT_EQ(o.level, low) << o.type << ": " << level_name(o.level);
        ++seen;
    }
    if (seen == 0) GTEST_SKIP() << "none of the files is installed";
}

#ifndef _WIN32
// A sample of the system's own files, at most 1 MiB each: whatever is answered at medium or
// above is of a format Debian ships files of. Terminal descriptions, Wine's tables, text and
// programs that begin with an archive's bytes must stay low. (The Windows build runs under Wine
// on the same system, so the native tree's run is the one that counts.)
TEST(NoArchives, ASampleOfTheSystemKeepsNoFalseLeadAtMedium) {
    const std::set<std::string> shipped = {"GZIP (GNU ZIP)", "UNIX archive (ar)", "ZIP", "BZIP-2", "XZ", "Zstandard",
                                           "LZ4", "CAB (Microsoft Cabinet)", "7-ZIP", "POSIX TAR", "GNU TAR", "CPIO"};
    std::vector<std::string> files;
    for (const char* root : {"/usr/share", "/usr/lib"}) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             it != end; it.increment(ec))
            if (it->is_regular_file(ec) && it->file_size(ec) <= (1u << 20)) files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) GTEST_SKIP() << "no /usr to sample";
    const std::size_t step = files.size() / 4000 + 1;
    std::vector<std::string> leads;
    for (std::size_t i = 0; i < files.size(); i += step) {
        const bytes data = test::read_file(files[i]);
        if (data.empty()) continue;
        const outcome o = confirm(data);
        if (o.level >= medium && !shipped.count(o.type)) leads.push_back(files[i] + ": " + o.type);
    }
    EXPECT_TRUE(leads.empty()) << testing::PrintToString(leads);
}
#endif

#ifdef TESMOR_LIBARCHIVE_ARCHIVES
// Archives made by real tools: the project's own and libarchive's test archives. Left out: files
// that are no archives (text, raw data, mtree listings), and the damaged archives libarchive
// keeps to reproduce faults of its readers, known by the words their names carry.
bool left_out(const std::string& name) {
    static const char* const words[] = {".txt", ".data", ".bufr", ".mtree", "terminfo-entry", "invalid", "malformed",
                                        "fuzz", "overflow", "crash", "truncated", "incomplete", "bad_", "hang", "leak",
                                        "use_after_free", "out_of_bounds", "loop_bug", "leftshift", "desync",
                                        "too_small", "noeof", "too_many", "window_size", "winsize", "window_boundary",
                                        "dir_stream"};
    return std::any_of(std::begin(words), std::end(words),
                       [&](const char* w) { return name.find(w) != std::string::npos; });
}

TEST(RealArchives, AtMostTwoInAHundredLoseTheirAnswerAtMedium) {
    std::vector<std::string> lost;
    std::size_t answered = 0, from_libarchive = 0;
    for (const char* dir : {TESMOR_FIXTURES, TESMOR_MODERN_FIXTURES, TESMOR_LIBARCHIVE_ARCHIVES}) {
        std::vector<fs::path> names;
        for (const auto& d : fs::directory_iterator(dir))
            if (d.is_regular_file() && !left_out(d.path().filename().string())) names.push_back(d.path());
        std::sort(names.begin(), names.end());
        for (const fs::path& p : names) {
            SCOPED_TRACE(p.string());
            const outcome o = confirm(test::read_file(p.string()));
            if (o.type == "-- unknown --") continue;
            ++answered;
            if (std::string(dir) == TESMOR_LIBARCHIVE_ARCHIVES) ++from_libarchive;
            if (o.level < medium) lost.push_back(p.filename().string() + ": " + o.type);
        }
    }
    ASSERT_GT(from_libarchive, 200u) << "libarchive's archives were not decoded";
    std::printf("real archives answered: %zu; below medium: %zu (%.2f%%)%s\n", answered, lost.size(),
                100.0 * static_cast<double>(lost.size()) / static_cast<double>(answered),
                lost.empty() ? "" : testing::PrintToString(lost).c_str());
    EXPECT_LE(lost.size() * 100, answered * 2) << lost.size() << " of " << answered << ": "
                                               << testing::PrintToString(lost);
}
#endif

// The compound file, named by a row users add: the header and the root entry of its directory.
TEST(CompoundFile, ConfirmedThroughAUsersRow) {
    const bytes msi = fixture("package.msi");
    if (msi.empty()) GTEST_SKIP() << "package.msi was not made: msibuild is not installed";
    user_tables rows;
    const std::string line = "header\t0\tD0 CF 11 E0 A1 B1 1A E1\tCompound file\tMSI\tMicrosoft\tapplication/x-msi\n";
    std::vector<load_problem> problems;
    ASSERT_TRUE(add_user_rows(rows, "test.sig", line.data(), line.size(), problems));
    EXPECT_EQ(confirm(msi, rows).level, high);
    bytes broken = msi;
    const std::size_t directory = (le32(msi.data() + 48) + std::size_t{1}) * 512;
    broken[directory + 2] ^= 0x01;   // the root entry's name
    EXPECT_EQ(confirm(broken, rows).level, medium);
    std::vector<std::u16string> names;
    std::vector<unsigned char> scratch(reader_scratch);
    format_reader r(test::memory_source(msi, static_cast<std::int64_t>(msi.size())), {64, 1 << 20}, scratch.data());
    cfb_for_each_entry(r, 0, 100, [](void* ctx, const cfb_entry& e) {
        static_cast<std::vector<std::u16string>*>(ctx)->push_back(e.name);
        return true;
    }, &names);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], u"Root Entry");
    EXPECT_GT(names.size(), 2u) << "the tables and the summary information";
}

// The readers other code lists members with: ZIP's central directory and ar's headers.
TEST(MemberLists, NameWhatTheToolsPutIn) {
    const bytes zip = fixture("zip.zip"), ar = fixture("lib.a");
    if (zip.empty() || ar.empty()) GTEST_SKIP() << "zip or ar is not installed";
    std::vector<unsigned char> scratch(reader_scratch);
    format_reader zr(test::memory_source(zip, static_cast<std::int64_t>(zip.size())), {16, 1 << 20}, scratch.data());
    zip_directory d{};
    ASSERT_TRUE(zip_find_directory(zr, &d));
    std::vector<std::string> names;
    unsigned char piece[512];
    zip_for_each_entry(zr, d, piece, sizeof piece, 100, [](void* ctx, const zip_entry& e) {
        static_cast<std::vector<std::string>*>(ctx)->emplace_back(reinterpret_cast<const char*>(e.name), e.name_length);
        return true;
    }, &names);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"hello.txt", "numbers.txt", "sub/", "sub/random.bin"}));

    format_reader ar_reader(test::memory_source(ar, static_cast<std::int64_t>(ar.size())), {16, 1 << 20}, scratch.data());
    names.clear();
    ar_for_each_member(ar_reader, 0, 100, [](void* ctx, const ar_member& m) {
        std::string n(reinterpret_cast<const char*>(m.name), sizeof m.name);
        static_cast<std::vector<std::string>*>(ctx)->push_back(n.substr(0, n.find_first_of("/ ")));
        return true;
    }, &names);
    EXPECT_EQ(names, (std::vector<std::string>{"hello.txt", "numbers.txt"}));
}

// The keys each format's file registers against the built-in tables: a key of a format found
// by built-in rows names one of them (else it has a typo), and no row is sent to two checks, so
// that the order of check_list.h changes no answer.
TEST(Checks, KeysNameTheirRowsAndNoRowTwoChecks) {
    std::set<const check_key*> used;
    const auto sent = [&](const sig_entry& row, bool any_offset) {
        std::set<const format_check*> to;
        for (const format_check* c : format_checks())
            for (const check_key& k : c->keys)
                if (row.length == k.bytes.length && (any_offset || row.offset == k.offset) &&
                    std::equal(row.signature, row.signature + row.length, k.bytes.bytes)) {
                    to.insert(c);
                    used.insert(&k);
                }
        EXPECT_LE(to.size(), 1u) << row.name;
    };
    for (const sig_entry& row : rows_of(header_table)) sent(row, false);
    for (const sig_entry& row : rows_of(sfx_table)) sent(row, true);
    std::set<std::string> names;
    for (const format_check* c : format_checks()) {
        EXPECT_TRUE(names.insert(c->name).second) << c->name;
        EXPECT_FALSE(c->keys.empty()) << c->name;
        if (c->rows != key_rows::builtin) continue;
        for (const check_key& k : c->keys) EXPECT_TRUE(used.count(&k)) << c->name << ": a key that names no built-in row";
    }
}

// What confirming may read beyond identification, as the library's header states it for
// tesmor_identify_reader: the most of any check.
TEST(Confirm, TheLargestBudgetIsTheHeaders) {
    EXPECT_EQ(largest_check_budget().reads, 10u);
    EXPECT_EQ(largest_check_budget().bytes, 67267u);
}

// The unknown result has no level; a read error of the source is reported, not taken for low.
TEST(Confirm, UnknownHasNoneAndReadErrorsAreReported) {
    const bytes text(300, 'x');
    EXPECT_EQ(confirm(text).level, none);
    const bytes zip = fixture("zip.zip");
    if (zip.empty()) GTEST_SKIP() << "zip is not installed";
    const id_match m = test::identify_bytes(zip);
    const byte_source failing{nullptr, static_cast<std::int64_t>(zip.size()),
                              [](void*, std::uint64_t, void*, std::size_t) -> long long { return -1; }};
    confidence level{};
    std::vector<unsigned char> work(sfx_window);
    EXPECT_EQ(match_confidence(failing, m, nullptr, work.data(), 0, &level), id_result::read_error);
}

}  // namespace
