// The Windows zip as a user gets it: unpacked into a folder of its own and started from
// there in a fresh prefix, Tesmor.exe identifies a real installer and runs both plug-ins
// from its plugins folder.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "driver.h"
#include "support.h"

namespace {

std::string unpacked(const std::string& name) {
    return test::native_path(std::string(TESMOR_UNPACKED) + (name.empty() ? "" : "/" + name));
}

const char converter_caption[] = " [ SFX to archive converter ]";
const char entropy_caption[] = " [ Entropy Calculator ]";

// The dialog of either plug-in, whichever the menu item opened; null when none appears.
HWND wait_plugin_dialog(DWORD pid) {
    for (int i = 0; i < 400; ++i) {
        for (const char* caption : {converter_caption, entropy_caption})
            if (HWND w = gui::find_window(pid, caption)) return w;
        Sleep(50);
    }
    return nullptr;
}

TEST(zip_package, unpacked_program_identifies_and_runs_both_plugins) {
    const std::string installer = test::native_path(std::string(TESMOR_FIXTURES) + "/installer.exe");
    gui::app app;
    ASSERT_TRUE(app.start({installer}, unpacked(""), unpacked("Tesmor.exe")));
    EXPECT_EQ(gui::text(app.window(), 1008), "Nullsoft Scriptable Install System (NSIS)");

    std::set<std::string> opened;
    for (int item = 0; item < 2; ++item) {
        ASSERT_TRUE(gui::click(app.window(), 1006));
        const HWND menu = gui::wait_menu(app.pid());
        ASSERT_TRUE(menu) << "no plug-in menu";
        gui::choose_menu_item(menu, item);
        const HWND dialog = wait_plugin_dialog(app.pid());
        ASSERT_TRUE(dialog) << "menu item " << item << " opened no plug-in";
        const std::string caption = gui::text(dialog);
        opened.insert(caption);
        if (caption == entropy_caption) {
            EXPECT_EQ(gui::text(dialog, 1005).rfind("Entropy: ", 0), 0u);
        }
        ASSERT_TRUE(gui::click(dialog, 1002));  // "Close" in both dialogs
        ASSERT_TRUE(gui::wait_gone(dialog));
    }
    EXPECT_EQ(opened, (std::set<std::string>{converter_caption, entropy_caption}));
    gui::close(app.window());
    EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
