// carver.dll through its real dialog: pmain runs on a second thread, as the host calls it,
// while the test finds the dialog by caption, presses its buttons and reads its log.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/gui/plugin_call.h"
#include "tests/support.h"

using test::bytes;

namespace {

const char dialog_caption[] = " [ SFX to archive converter ]";
const char about_first_line[] = "SFX to archive converter version 0.01\r\n";
const char about_text[] =
    "SFX to archive converter version 0.01\r\n"
    "Part of Tesmor: cuts the archive out of a self-extractor,\r\n"
    "or saves the data appended to a Win32 PE executable.\r\n";

// The dialog's controls.
enum : int {
    browse = 1000, about = 1001, close_button = 1002, output = 1003,
    search = 1004, overlay = 1005, convert = 1006, offset = 1008, log_pane = 1010
};

const plugin_exports& plugin() { return plugin_dll("carver.dll"); }


// A visible dialog with this caption (one that was closed may linger hidden for a moment).
HWND wait_for(const char* caption) {
    for (int i = 0; i < 1000; ++i) {
        for (HWND w = FindWindowExA(nullptr, nullptr, "#32770", caption); w; w = FindWindowExA(nullptr, w, "#32770", caption))
            if (IsWindowVisible(w)) return w;
        Sleep(10);
    }
    return nullptr;
}

std::string text_of(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    std::string s(static_cast<std::size_t>(GetWindowTextLengthA(control)) + 1, '\0');
    s.resize(static_cast<std::size_t>(GetWindowTextA(control, s.data(), static_cast<int>(s.size()))));
    return s;
}

// A button press as the mouse makes it; SendMessage returns once the dialog has handled it.
void click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

bool enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// 0x1000 bytes of filler, then the real zip made by make-fixtures.
bytes self_extractor(const bytes& zip) {
    bytes b(0x1000 + zip.size(), 0x20);
    std::copy(zip.begin(), zip.end(), b.begin() + 0x1000);
    return b;
}

TEST(CarverDialog, NameAndMissingPath) {
    ASSERT_NE(plugin().pmain, nullptr) << "carver.dll not loaded";
    EXPECT_STREQ(plugin().pname(), "SFX to archive converter");

    pmain_call call(plugin().pmain, "");
    HWND box = wait_for("Error !");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(text_of(box, 0xFFFF), "File name is not selected !");
    EXPECT_EQ(FindWindowA("#32770", dialog_caption), nullptr);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(call.finish());
    EXPECT_EQ(call.result(), 0) << "no dialog ran";
}

TEST(CarverDialog, MethodsOffsetAboutAndConversion) {
    ASSERT_NE(plugin().pmain, nullptr) << "carver.dll not loaded";
    const bytes zip = test::read_file(std::string(TESMOR_FIXTURES) + "/zip.zip");
    ASSERT_FALSE(zip.empty());
    const std::string in = test::native_path(test::write_file("dialog-sfx.exe", self_extractor(zip)));
    DeleteFileA((in + ".zip").c_str());

    pmain_call call(plugin().pmain, in);
    HWND dialog = wait_for(dialog_caption);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text_of(dialog, output), "< choose automatically >");
    EXPECT_EQ(text_of(dialog, offset), "00000000");
    EXPECT_EQ(IsDlgButtonChecked(dialog, search), BST_CHECKED);
    EXPECT_TRUE(enabled(dialog, offset));
    EXPECT_EQ(text_of(dialog, log_pane), "");

    click(dialog, overlay);
    EXPECT_FALSE(enabled(dialog, offset));
    click(dialog, search);
    EXPECT_TRUE(enabled(dialog, offset));

    // Bad offsets: a line each, nothing written.
    SetDlgItemTextA(dialog, offset, "1G");
    click(dialog, convert);
    SetDlgItemTextA(dialog, offset, "10000000000000000");
    click(dialog, convert);
    EXPECT_EQ(text_of(dialog, log_pane),
              "Error: incorrect hexademical number `1G' !\r\n"
              "Error: incorrect hexademical number `10000000000000000' !\r\n");
    EXPECT_EQ(GetFileAttributesA((in + ".zip").c_str()), INVALID_FILE_ATTRIBUTES);

    click(dialog, about);
    click(dialog, about);
    EXPECT_EQ(count(text_of(dialog, log_pane), about_first_line), 2u);

    // An empty offset searches from 0 and is shown as zeros; a second Convert writes the same file again.
    SetDlgItemTextA(dialog, offset, "");
    click(dialog, convert);
    EXPECT_EQ(text_of(dialog, offset), "00000000");
    click(dialog, convert);
    const std::string found = "Found ZIP archive at offset 0x00001000\r\nDone.\r\n";
    const std::string log = text_of(dialog, log_pane);
    EXPECT_EQ(log.substr(log.size() - 2 * found.size()), found + found);
    EXPECT_EQ(text_of(dialog, output), in + ".zip");
    EXPECT_EQ(test::read_file(in + ".zip"), zip);

    click(dialog, overlay);
    click(dialog, convert);
    EXPECT_EQ(text_of(dialog, log_pane).substr(log.size()), "Error: input file is not Win32 PE !\r\n");

    // Enter and Escape leave the dialog open; Close ends it.
    SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_FALSE(call.returned());
    click(dialog, close_button);
    EXPECT_TRUE(call.finish());
    EXPECT_EQ(call.result(), 1) << "the dialog ran";
}

// The offset field takes all 16 digits of a 64-bit offset as keystrokes, though it shows
// fewer at a time, and Convert searches from the offset typed.
TEST(CarverDialog, SixteenTypedDigitsAreTakenAndSearchedFrom) {
    ASSERT_NE(plugin().pmain, nullptr) << "carver.dll not loaded";
    const bytes zip = test::read_file(std::string(TESMOR_FIXTURES) + "/zip.zip");
    ASSERT_FALSE(zip.empty());
    const std::string in = test::native_path(test::write_file("dialog-typed.exe", self_extractor(zip)));
    DeleteFileA((in + ".zip").c_str());
    pmain_call call(plugin().pmain, in);
    HWND dialog = wait_for(dialog_caption);
    ASSERT_NE(dialog, nullptr);

    HWND field = GetDlgItem(dialog, offset);
    SendMessageA(field, EM_SETSEL, 0, -1);
    for (char c : std::string("0000000000000ff8")) SendMessageA(field, WM_CHAR, static_cast<WPARAM>(c), 1);
    EXPECT_EQ(text_of(dialog, offset), "0000000000000FF8");
    click(dialog, convert);
    EXPECT_EQ(text_of(dialog, log_pane), "Found ZIP archive at offset 0x00001000\r\nDone.\r\n");
    EXPECT_EQ(test::read_file(in + ".zip"), zip);
    click(dialog, close_button);
    EXPECT_TRUE(call.finish());
}

// Waits until the window is gone; false after 10 s.
bool wait_gone(HWND window) {
    for (int i = 0; i < 1000 && IsWindow(window); ++i) Sleep(10);
    return !IsWindow(window);
}

TEST(CarverDialog, OutputChosenWithTheSaveDialogIsUsedAsTyped) {
    ASSERT_NE(plugin().pmain, nullptr) << "carver.dll not loaded";
    const bytes zip = test::read_file(std::string(TESMOR_FIXTURES) + "/zip.zip");
    ASSERT_FALSE(zip.empty());
    const std::string in = test::native_path(test::write_file("dialog-chosen.exe", self_extractor(zip)));
    const std::string out = (std::filesystem::path(test::temp_dir()) / "chosen-output").string();
    DeleteFileA(out.c_str());
    pmain_call call(plugin().pmain, in);
    HWND dialog = wait_for(dialog_caption);
    ASSERT_NE(dialog, nullptr);

    const char save_caption[] = " [ SFX to archive converter ] - set output file...";
    // Posted: the save dialog is modal and the click returns only when it closes.
    PostMessageA(GetDlgItem(dialog, browse), BM_CLICK, 0, 0);
    HWND save = wait_for(save_caption);
    ASSERT_NE(save, nullptr);
    PostMessageA(save, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(wait_gone(save));
    EXPECT_EQ(text_of(dialog, output), "< choose automatically >");

    PostMessageA(GetDlgItem(dialog, browse), BM_CLICK, 0, 0);
    save = wait_for(save_caption);
    ASSERT_NE(save, nullptr);
    const int file_name_box = 1148;   // cmb13 of the common dialogs
    ASSERT_TRUE(SetDlgItemTextA(save, file_name_box, out.c_str()));
    PostMessageA(save, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(wait_gone(save));
    EXPECT_EQ(text_of(dialog, output), out);

    click(dialog, convert);
    EXPECT_EQ(text_of(dialog, log_pane), "Found ZIP archive at offset 0x00001000\r\nDone.\r\n");
    EXPECT_EQ(test::read_file(out), zip);
    EXPECT_EQ(GetFileAttributesA((in + ".zip").c_str()), INVALID_FILE_ATTRIBUTES);
    click(dialog, close_button);
    EXPECT_TRUE(call.finish());
}

TEST(CarverDialog, LogKeepsMessagesAndDropsOnlyTheOldest) {
    ASSERT_NE(plugin().pmain, nullptr) << "carver.dll not loaded";
    const std::string in = test::native_path(test::write_file("dialog-log.bin", bytes(100, 0)));
    pmain_call call(plugin().pmain, in);
    HWND dialog = wait_for(dialog_caption);
    ASSERT_NE(dialog, nullptr);

    // Far more than the 1023 characters a fixed read would keep: every message stays.
    for (int i = 0; i < 40; ++i) click(dialog, about);
    click(dialog, convert);
    std::string log = text_of(dialog, log_pane);
    EXPECT_EQ(count(log, about_first_line), 40u);
    EXPECT_TRUE(log.ends_with("No archives found...\r\n"));

    // Past the pane's limit the oldest lines go, whole, and the newest stay.
    for (int i = 0; i < 200; ++i) click(dialog, about);
    click(dialog, convert);
    log = text_of(dialog, log_pane);
    EXPECT_LE(log.size(), 30000u);
    EXPECT_GT(count(log, about_first_line), 150u);
    const std::string first_line = log.substr(0, log.find("\r\n") + 2);
    EXPECT_NE(count(about_text, first_line), 0u) << first_line;
    EXPECT_TRUE(log.ends_with("No archives found...\r\n"));

    SendMessageA(dialog, WM_CLOSE, 0, 0);
    EXPECT_TRUE(call.finish());
}

}  // namespace
