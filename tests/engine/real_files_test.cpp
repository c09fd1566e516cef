// Archives made by real tools (tests/fixtures/make-fixtures) are identified as what they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support.h"

namespace {

struct real_case {
    const char* file;
    const char* type;
    const char* extension;
};

std::ostream& operator<<(std::ostream& os, const real_case& c) { return os << c.file; }

class RealFiles : public testing::TestWithParam<real_case> {};

TEST_P(RealFiles, IdentifiedAsTheToolMadeThem) {
    const real_case& c = GetParam();
    const std::string path = test::native_path(std::string(TESMOR_FIXTURES) + "/" + c.file);
    if (!std::filesystem::exists(path)) GTEST_SKIP() << c.file << " was not made: its tool is not installed";
    type_info info{};
    ASSERT_EQ(identify_file(path.c_str(), &info, 0), 0);
    EXPECT_STREQ(info.name, c.type);
    EXPECT_STREQ(info.extension, c.extension);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, RealFiles,
    testing::Values(real_case{"zip.zip", "ZIP", "ZIP"},
                    real_case{"numbers.txt.gz", "GZIP (GNU ZIP)", "GZ"},
                    real_case{"numbers.txt.bz2", "BZIP-2", "BZ2"},
                    real_case{"gnu.tar", "GNU TAR", "TAR"},
                    real_case{"posix.tar", "POSIX TAR", "TAR"},
                    real_case{"ustar.tar", "POSIX TAR", "TAR"},
                    real_case{"newc.cpio", "CPIO", "CPIO"},
                    real_case{"crc.cpio", "CPIO", "CPIO"},
                    real_case{"odc.cpio", "CPIO", "CPIO"},
                    real_case{"bin.cpio", "CPIO", "CPIO"},
                    real_case{"lib.a", "UNIX archive (ar)", "-- none --"},
                    real_case{"archive.7z", "7-ZIP", "7z"},
                    real_case{"archive.arj", "ARJ", "ARJ"},
                    real_case{"archive.lzh", "LHA", "LZH"},
                    real_case{"archive.cab", "CAB (Microsoft Cabinet)", "CAB"},
                    real_case{"numbers.txt.lzo", "LZOP", "LZO"},
                    real_case{"numbers.txt.Z", "Compress", "Z"},
                    real_case{"archive.shar", "UNIX shell archive (shar)", "-- none --"},
                    real_case{"hello.uue", "UUE/XXE Encode", "UUE/XXE"},
                    real_case{"package.rpm", "Red Hat Package (RPM)", "RPM"},
                    real_case{"archive.arc", "ARC", "ARC"},
                    real_case{"installer.exe", "Nullsoft Scriptable Install System (NSIS)", "EXE"}),
    [](const auto& info) {
        std::string name = info.param.file;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

}  // namespace
