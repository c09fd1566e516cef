// The commands the installer details plug-in copies: every family's patterns filled with
// paths that hold spaces, and buffers one byte too small.
#include <gtest/gtest.h>

#include <string>

#include "plugins/details/command_line.h"
#include "tesmor/tesmor.h"

namespace {

const char file[] = "C:\\My Downloads\\setup.exe";
const char dir[] = "C:\\My Downloads\\setup";
const command_paths paths{file, dir, "setup.exe"};

TEST(details_commands, folder_beside_the_file_without_its_extension) {
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {
        {"C:\\dl\\setup.exe", "C:\\dl\\setup"},
        {"C:\\dl\\tool.tar.gz", "C:\\dl\\tool.tar"},
        {"C:\\dl.d\\package", "C:\\dl.d\\package_files"},   // a dot in the folder is no extension
        {"C:\\dl\\.profile", "C:\\dl\\.profile_files"},
        {"Z:/tmp/a.msi", "Z:/tmp/a"},
    };
    for (const auto& c : cases) {
        char out[64];
        ASSERT_TRUE(unpack_folder(c.path, out, sizeof out)) << c.path;
        EXPECT_STREQ(out, c.folder);
    }
    EXPECT_STREQ(file_name_of("C:\\dl\\setup.exe"), "setup.exe");
    EXPECT_STREQ(file_name_of("setup.exe"), "setup.exe");
}

// Each pattern of the vocabulary, as the library gives it, filled.
TEST(details_commands, every_family_pattern_filled_with_quoted_words) {
    const struct {
        const char* pattern;
        const char* unpack;
        const char* silent;
    } cases[] = {
        {"7z x FILE -oDIR", R"(7z x "C:\My Downloads\setup.exe" "-oC:\My Downloads\setup")", nullptr},
        {"innoextract -d DIR FILE", R"(innoextract -d "C:\My Downloads\setup" "C:\My Downloads\setup.exe")", nullptr},
        {"upx -d -o DIR/NAME FILE", R"(upx -d -o "C:\My Downloads\setup\setup.exe" "C:\My Downloads\setup.exe")",
         nullptr},
        {"7z e FILE -oDIR MergeModule.CABinet && cabextract -d DIR DIR/MergeModule.CABinet",
         R"(7z e "C:\My Downloads\setup.exe" "-oC:\My Downloads\setup" MergeModule.CABinet && cabextract -d "C:\My Downloads\setup" "C:\My Downloads\setup\MergeModule.CABinet")",
         nullptr},
        {"rpm2cpio FILE | cpio -idmD DIR", R"(rpm2cpio "C:\My Downloads\setup.exe" | cpio -idmD "C:\My Downloads\setup")",
         nullptr},
        {"msiexec /i FILE /qn", R"(msiexec /i "C:\My Downloads\setup.exe" /qn)",
         R"(msiexec /i "C:\My Downloads\setup.exe" /qn)"},
        {"VSIXInstaller /quiet FILE", R"(VSIXInstaller /quiet "C:\My Downloads\setup.exe")",
         R"(VSIXInstaller /quiet "C:\My Downloads\setup.exe")"},
        {"/S", "/S", R"("C:\My Downloads\setup.exe" /S)"},
        {"/VERYSILENT /SUPPRESSMSGBOXES /NORESTART", "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART",
         R"("C:\My Downloads\setup.exe" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART)"},
        {"/s /v\"/qn\"", "/s /v\"/qn\"", R"("C:\My Downloads\setup.exe" /s /v"/qn")"},
    };
    for (const auto& c : cases) {
        char out[512];
        ASSERT_TRUE(fill_command(c.pattern, paths, out, sizeof out)) << c.pattern;
        EXPECT_EQ(std::string(out), c.unpack);
        if (!c.silent) continue;
        ASSERT_TRUE(silent_command(c.pattern, paths, out, sizeof out)) << c.pattern;
        EXPECT_EQ(std::string(out), c.silent);
    }
}

// Every pattern of the library fills: no placeholder word is left, and the file is in each
// unpack command and in each silent one.
TEST(details_commands, every_library_pattern_fills) {
    const command_paths marks{"<file>", "<dir>", "<name>"};
    tesmor_family f{};
    f.size = sizeof f;
    for (size_t i = 0; tesmor_family_get(i, &f) == TESMOR_OK; ++i) {
        char out[512];
        if (f.unpack) {
            ASSERT_TRUE(fill_command(f.unpack, marks, out, sizeof out)) << f.name;
            const std::string s = out;
            EXPECT_EQ(s.find("FILE"), std::string::npos) << s;
            EXPECT_EQ(s.find("DIR"), std::string::npos) << s;
            EXPECT_NE(s.find("<file>"), std::string::npos) << s;
            EXPECT_NE(s.find("<dir>"), std::string::npos) << s;
        }
        if (f.silent) {
            ASSERT_TRUE(silent_command(f.silent, marks, out, sizeof out)) << f.name;
            EXPECT_NE(std::string(out).find("\"<file>\""), std::string::npos) << out;
        }
    }
}

TEST(details_commands, too_small_a_buffer_is_refused_and_ends_its_text) {
    const std::string full = R"(7z x "C:\My Downloads\setup.exe" "-oC:\My Downloads\setup")";
    std::string out(full.size() + 1, 'x');
    EXPECT_TRUE(fill_command("7z x FILE -oDIR", paths, out.data(), out.size()));
    EXPECT_FALSE(fill_command("7z x FILE -oDIR", paths, out.data(), full.size()));
    EXPECT_EQ(out[full.size() - 1], '\0');
    EXPECT_FALSE(silent_command("/S", paths, out.data(), 4));
    EXPECT_EQ(out[3], '\0');
    char folder[11];   // one byte short of the folder and its NUL
    EXPECT_FALSE(unpack_folder("C:\\dl\\setup.exe", folder, sizeof folder));
    EXPECT_FALSE(fill_command("x", paths, folder, 0));
}

}  // namespace
