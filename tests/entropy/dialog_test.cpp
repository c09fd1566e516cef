// entropy.dll driven through its real windows: pmain runs on a second thread while the test
// finds the dialog and its message boxes by caption, reads them and presses their buttons.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/gui/plugin_call.h"
#include "tests/support.h"

namespace fs = std::filesystem;
using test::bytes;

namespace {

const char dialog_caption[] = " [ Entropy Calculator ]";

const plugin_exports& plugin() { return plugin_dll("entropy.dll"); }

// The window exists with its caption before its initialisation has run; it is shown after.
HWND wait_for(const char* caption) {
    for (int i = 0; i < 1000; ++i) {
        HWND w = FindWindowA("#32770", caption);
        if (w && IsWindowVisible(w)) return w;
        Sleep(10);
    }
    return nullptr;
}

std::string text_of(HWND dialog, int id) {
    char buf[512] = {};
    GetDlgItemTextA(dialog, id, buf, sizeof buf);
    return buf;
}

// Reads a message box's text and its owner, then presses its OK button.
struct box {
    std::string text;
    HWND owner;
    std::string owner_caption;
};
box answer(const char* caption) {
    HWND w = wait_for(caption);
    if (!w) return {"(no box \"" + std::string(caption) + "\")", nullptr, ""};
    char owner_caption[64] = {};
    HWND owner = GetWindow(w, GW_OWNER);
    if (owner) GetWindowTextA(owner, owner_caption, sizeof owner_caption);
    box b{text_of(w, 0xFFFF), owner, owner_caption};
    PostMessageA(w, WM_COMMAND, IDOK, 0);
    return b;
}

class entropy_dialog : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin().pmain && plugin().pname) << "entropy.dll or its exports not found";
    }
};

TEST_F(entropy_dialog, shows_length_entropy_and_a_disabled_slider_and_closes_only_on_close) {
    EXPECT_STREQ(plugin().pname(), "Entropy Calculator");
    struct shown {
        bytes data;
        const char* length;
        const char* entropy;
        int slider;
    };
    bytes all, half;
    for (int v = 0; v < 256; ++v) all.push_back(static_cast<unsigned char>(v));
    for (int v = 0; v < 32; ++v) half.insert(half.end(), 2, static_cast<unsigned char>(v));
    for (int v = 32; v < 96; ++v) half.push_back(static_cast<unsigned char>(v));
    const shown cases[] = {
        {bytes(300, 0x41), "Length: 300 bytes (2400 bits)", "Entropy: 0.0000 (not packed)", 0},
        {all, "Length: 256 bytes (2048 bits)", "Entropy: 8.0000 (packed)", 100},
        {half, "Length: 128 bytes (1024 bits)", "Entropy: 6.5000 (not packed)", 81},
    };
    int n = 0;
    for (const shown& c : cases) {
        SCOPED_TRACE(c.entropy);
        pmain_call call(plugin().pmain, test::write_file("dialog" + std::to_string(++n) + ".bin", c.data));
        HWND dlg = wait_for(dialog_caption);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(text_of(dlg, 1004), c.length);
        EXPECT_EQ(text_of(dlg, 1005), c.entropy);
        HWND slider = GetDlgItem(dlg, 1003);
        char cls[64] = {};
        GetClassNameA(slider, cls, sizeof cls);
        EXPECT_STREQ(cls, TRACKBAR_CLASSA);
        EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), c.slider);
        EXPECT_FALSE(IsWindowEnabled(slider));

        // Enter and Escape reach the dialog as IDOK and IDCANCEL: neither closes it.
        SendMessageA(dlg, WM_COMMAND, IDOK, 0);
        SendMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
        EXPECT_TRUE(IsWindow(dlg) && IsWindowVisible(dlg));

        PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(1002, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dlg, 1002)));
        EXPECT_TRUE(call.finish()) << "Close did not end the dialog";
        EXPECT_FALSE(IsWindow(dlg));
        EXPECT_EQ(call.result(), 1) << "the dialog ran";
    }
}

TEST_F(entropy_dialog, about_box_is_owned_by_the_dialog) {
    pmain_call call(plugin().pmain, test::write_file("about.bin", bytes(10, 1)));
    HWND dlg = wait_for(dialog_caption);
    ASSERT_NE(dlg, nullptr);
    PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(1001, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dlg, 1001)));
    const box about = answer(" [ Entropy Calculator ] - about...");
    EXPECT_EQ(about.text.rfind("Entropy Calculator version 0.01\n", 0), 0u) << about.text;
    EXPECT_EQ(about.owner, dlg);
    Sleep(100);
    EXPECT_TRUE(IsWindow(dlg)) << "the about box closed the dialog";
    PostMessageA(dlg, WM_CLOSE, 0, 0);
    EXPECT_TRUE(call.finish());
}

// After an error box the dialog ends during its initialisation, never shown.
TEST_F(entropy_dialog, error_boxes_end_the_dialog_and_a_missing_file_is_not_created) {
    const std::string empty = test::write_file("empty.bin", {});
    const std::string missing = test::temp_dir() + "/missing.bin";
    const std::string no_folder = test::temp_dir() + "/no-such-folder/x.bin";
    const struct {
        std::string path, text;
    } cases[] = {
        {empty, "Empty file `" + test::native_path(empty) + "'"},
        {missing, "Cannot open file `" + test::native_path(missing) + "'"},
        {no_folder, "Cannot open file `" + test::native_path(no_folder) + "'"},
    };
    for (const auto& c : cases) {
        pmain_call call(plugin().pmain, test::native_path(c.path));
        const box error = answer("Error !");
        EXPECT_EQ(error.text, c.text);
        EXPECT_EQ(error.owner_caption, dialog_caption) << "the box is not owned by the dialog";
        EXPECT_TRUE(call.finish()) << "the dialog stayed after " << c.text;
        EXPECT_EQ(call.result(), 1) << "the dialog ran, if only to show the box";
        EXPECT_EQ(FindWindowA("#32770", dialog_caption), nullptr);
    }
    EXPECT_FALSE(fs::exists(missing)) << "measuring created the missing file";
    EXPECT_FALSE(fs::exists(fs::path(no_folder).parent_path()));
}

TEST_F(entropy_dialog, no_file_chosen_gives_an_ownerless_box_and_no_dialog) {
    pmain_call call(plugin().pmain, "");
    const box error = answer("Error !");
    EXPECT_EQ(error.text, "File name is not selected !");
    EXPECT_EQ(error.owner, nullptr);
    EXPECT_TRUE(call.finish());
    EXPECT_EQ(call.result(), 0) << "no dialog ran";
    EXPECT_EQ(FindWindowA("#32770", dialog_caption), nullptr);
}

}  // namespace
