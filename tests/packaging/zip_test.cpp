// The Windows zip as a user gets it: unpacked into a folder of its own and started from
// there in a fresh prefix, Tesmor.exe identifies a real installer and runs the three plug-ins
// from its plugins folder.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/gui/driver.h"
#include "tests/support.h"

namespace {

std::string unpacked(const std::string& name) {
    return test::native_path(std::string(TESMOR_UNPACKED) + (name.empty() ? "" : "/" + name));
}

const char converter_caption[] = " [ SFX to archive converter ]";
const char entropy_caption[] = " [ Entropy Calculator ]";
const char details_caption[] = " [ Installer details ]";

TEST(zip_package, unpacked_program_identifies_and_runs_the_three_plugins) {
    const std::string installer = test::native_path(std::string(TESMOR_FIXTURES) + "/installer.exe");
    gui::app app;
    ASSERT_TRUE(app.start({installer}, unpacked(""), unpacked("Tesmor.exe")));
    EXPECT_EQ(gui::text(app.window(), 1008), "Nullsoft Scriptable Install System (NSIS)");

    std::set<std::string> opened;
    for (int item = 0; item < 3; ++item) {
        const HWND dialog = gui::pick_menu_window(app, 1006, item, {converter_caption, entropy_caption, details_caption});
        ASSERT_TRUE(dialog) << "menu item " << item << " opened no plug-in";
        const std::string caption = gui::text(dialog);
        opened.insert(caption);
        if (caption == entropy_caption) {
            EXPECT_EQ(gui::text(dialog, 1005).rfind("Entropy: ", 0), 0u);
        }
        if (caption == details_caption) {
            EXPECT_EQ(gui::text(dialog, 1005), "nsis");
        }
        ASSERT_TRUE(gui::click(dialog, 1002));  // "Close" in the three dialogs
        ASSERT_TRUE(gui::wait_gone(dialog));
    }
    EXPECT_EQ(opened, (std::set<std::string>{converter_caption, entropy_caption, details_caption}));
    gui::close(app.window());
    EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
