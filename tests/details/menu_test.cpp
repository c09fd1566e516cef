// details.dll as users meet it: in Tesmor.exe's plug-in menu beside the other two, opening on
// the file in the window, and kept out by the ignore list like any plug-in. Each test runs a
// copy of Tesmor.exe with a plugins folder of its own.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/gui/gui_test.h"

namespace fs = std::filesystem;
using namespace gui_test;

namespace {

const char details_caption[] = " [ Installer details ]";
const char converter_caption[] = " [ SFX to archive converter ]";
const char entropy_caption[] = " [ Entropy Calculator ]";

// A folder with a copy of Tesmor.exe and the three plug-ins of the build; ignore_list, when
// given, is written beside them.
std::string install(const std::string& name, const std::string& ignore_list) {
    const fs::path dir = fs::path(test::temp_dir()) / name;
    fs::remove_all(dir);
    fs::create_directories(dir / "plugins");
    fs::copy_file(gui::tesmor_exe(), dir / "Tesmor.exe");
    for (const char* p : {"carver.dll", "entropy.dll", "details.dll"})
        fs::copy_file(test::native_path(std::string(TESMOR_BIN_DIR) + "/plugins/" + p), dir / "plugins" / p);
    if (!ignore_list.empty()) std::ofstream(dir / "plugins" / "ignore.lst", std::ios::binary) << ignore_list;
    return (dir / "Tesmor.exe").string();
}

class details_menu : public settings_guard {
protected:
    void SetUp() override {
        settings_guard::SetUp();
        gui::write_dword(HKEY_CURRENT_USER, settings_key, "LoadPlugins", 1);
    }

    // Picks each of the menu's first `items` entries in turn and closes what it opened: the
    // captions seen, with the installer details' family field when it opened.
    std::set<std::string> open_each(gui::app& app, int items, std::string* family) {
        std::set<std::string> seen;
        for (int item = 0; item < items; ++item) {
            const HWND dialog =
                gui::pick_menu_window(app, plugins, item, {details_caption, converter_caption, entropy_caption});
            if (!dialog) {
                ADD_FAILURE() << "menu item " << item << " opened no plug-in";
                break;
            }
            const std::string caption = gui::text(dialog);
            seen.insert(caption);
            if (caption == details_caption) *family = gui::text(dialog, 1005);
            EXPECT_TRUE(gui::click(dialog, 1002));  // "Close" in the three dialogs
            EXPECT_TRUE(gui::wait_gone(dialog));
            gui::sync(app.window());   // past the end of the plug-in's modal loop
        }
        return seen;
    }
};

TEST_F(details_menu, lists_installer_details_which_opens_on_the_file_in_the_window) {
    const std::string installer = fixture("installer.exe");
    if (installer.empty()) GTEST_SKIP() << "installer.exe was not made (makensis missing)";
    gui::app app;
    ASSERT_TRUE(app.start({installer}, test::temp_dir(), install("menu", "")));
    std::string family;
    EXPECT_EQ(open_each(app, 3, &family), (std::set<std::string>{details_caption, converter_caption, entropy_caption}));
    EXPECT_EQ(family, "nsis");
    close_and_expect_exit(app);
}

TEST_F(details_menu, ignore_list_keeps_it_out) {
    gui::app app;
    ASSERT_TRUE(app.start({test::write_file("some.bin", test::bytes(64, 'x'))}, test::temp_dir(),
                          install("ignored", "# no installer details here\r\ndetails.dll\r\n")));
    std::string family;
    // Three picks on a menu of two: the third wraps round to the first.
    EXPECT_EQ(open_each(app, 3, &family), (std::set<std::string>{converter_caption, entropy_caption}));
    EXPECT_EQ(family, "");
    close_and_expect_exit(app);
}

}  // namespace
