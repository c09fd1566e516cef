// Plug-in folders as they are found on users' machines, each with the number of plug-ins
// the host loads from it: missing, empty, holding things that are not plug-ins, a plug-in
// with an overlong name, an ignore list with an overlong line, CR LF and no final newline.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "host/loader.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

const fs::path journal_dll = fs::path(test::native_path(TEST_PLUGIN_DIR)) / "journal.dll";
const fs::path long_name_dll = fs::path(test::native_path(LONG_NAME_PLUGIN));

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

struct folder_case {
    const char* name;
    std::function<void(const fs::path& plugins)> fill;   // null: no plugins folder at all
    int loaded;
};

std::ostream& operator<<(std::ostream& os, const folder_case& c) { return os << c.name; }

class PluginFolder : public testing::TestWithParam<folder_case> {};

TEST_P(PluginFolder, LoadsWhatItCan) {
    const folder_case& c = GetParam();
    const fs::path program_dir = fs::path(test::temp_dir()) / (std::string("program-") + c.name);
    fs::create_directories(program_dir);
    if (c.fill) {
        fs::create_directories(program_dir / "plugins");
        c.fill(program_dir / "plugins");
    }
    load_all_plugins((program_dir.string() + "\\").c_str());
    EXPECT_EQ(plugin_count(), c.loaded);
    unload_all_plugins();
    EXPECT_EQ(plugin_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Folders, PluginFolder, testing::Values(
    folder_case{"missing", nullptr, 0},
    folder_case{"empty", [](const fs::path&) {}, 0},
    folder_case{"not_plugins", [](const fs::path& d) {
        write_text(d / "readme.dll", "not a library\r\n");
        write_text(d / "empty.dll", "");
        // The first kilobyte of a real library: its headers promise sections that are not there.
        std::ifstream in(journal_dll, std::ios::binary);
        std::string head(1024, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        write_text(d / "truncated.dll", head);
        fs::create_directories(d / "folder.dll");
        fs::copy_file(journal_dll, d / "real.dll");
    }, 1},
    folder_case{"name_of_300_characters", [](const fs::path& d) { fs::copy_file(long_name_dll, d / "long.dll"); }, 1},
    // A 2000-character line comes in pieces of 1023 that name nothing here; the last line,
    // after CR LF and without a final newline, still keeps its plug-in out.
    folder_case{"ignore_list_long_line_crlf_no_final_newline", [](const fs::path& d) {
        write_text(d / "ignore.lst", std::string(2000, 'x') + "\r\n# not this one\r\nb.dll");
        fs::copy_file(journal_dll, d / "a.dll");
        fs::copy_file(journal_dll, d / "b.dll");
    }, 1}
), [](const auto& info) { return std::string(info.param.name); });

}  // namespace
