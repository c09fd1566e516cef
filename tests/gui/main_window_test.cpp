// The main window driven through its real controls under Wine: start-up with a path,
// failed opens, rescans, dropped files, the About box, the keys that must do nothing,
// the open-file dialog and paths that are too long.
#include <filesystem>
#include <string>

#include "gui_test.h"

using namespace gui_test;

namespace {

class MainWindow : public settings_guard {};

struct real_file {
    const char* fixture;
    const char* type;
    const char* extension;
    const char* credit;
};

class StartWithPath : public settings_guard, public ::testing::WithParamInterface<real_file> {};

const real_file real_files[] = {
    {"zip.zip", "ZIP", "ZIP", "PKWARE, Inc. (Phil Katz)"},
    {"archive.7z", "7-ZIP", "7z", "Igor Pavlov"},
    {"numbers.txt.gz", "GZIP (GNU ZIP)", "GZ", "Jean-loup Gailly and Mark Adler"},
    {"installer.exe", "Nullsoft Scriptable Install System (NSIS)", "EXE", "Nullsoft, Inc."},
};

// A file of text that no signature matches.
std::string unknown_file() { return test::write_file("notes.txt", test::bytes(100, 'x')); }

void expect_no_result(HWND w) {
    EXPECT_EQ(gui::text(w, type_field), "");
    EXPECT_EQ(gui::text(w, extension_field), "");
    EXPECT_EQ(gui::text(w, credit_field), "");
    EXPECT_FALSE(gui::enabled(w, rescan));
    EXPECT_FALSE(gui::enabled(w, google));
}

void expect_error_box(DWORD pid, const std::string& text) {
    const gui::message_box box = gui::wait_message_box(pid);
    ASSERT_TRUE(box.window) << "no error box";
    EXPECT_EQ(box.caption, error_caption);
    EXPECT_EQ(box.text, text);
    EXPECT_TRUE(gui::dismiss(box));
}

}  // namespace

TEST_P(StartWithPath, IdentifiesTheFileAtOnce) {
    const std::string path = fixture(GetParam().fixture);
    if (path.empty()) GTEST_SKIP() << GetParam().fixture << " was not made";
    gui::app app;
    ASSERT_TRUE(app.start({path}));
    const HWND w = app.window();
    EXPECT_EQ(gui::text(w, path_field), path);
    EXPECT_EQ(gui::text(w, type_field), GetParam().type);
    EXPECT_EQ(gui::text(w, extension_field), GetParam().extension);
    EXPECT_EQ(gui::text(w, credit_field), GetParam().credit);
    EXPECT_TRUE(gui::enabled(w, rescan));
    EXPECT_TRUE(gui::enabled(w, google));
    EXPECT_TRUE(gui::no_message_box(app.pid(), 0));
    close_and_expect_exit(app);
}

INSTANTIATE_TEST_SUITE_P(RealArchives, StartWithPath, ::testing::ValuesIn(real_files),
                         [](const auto& info) { return std::to_string(info.index); });

TEST_F(MainWindow, StartsWithFixedTextsAndNothingChosen) {
    gui::app app;
    ASSERT_TRUE(app.start({}));
    const HWND w = app.window();
    EXPECT_EQ(gui::text(w), gui::main_caption);
    EXPECT_EQ(gui::text(w, db_size), "Total signatures in database: 249");
    EXPECT_EQ(gui::text(w, db_date), "Last Update: 22.02.2008");
    EXPECT_EQ(gui::text(w, path_field), "");
    expect_no_result(w);
    EXPECT_FALSE(gui::checked(w, force_sfx));
    EXPECT_TRUE(gui::enabled(w, browse));
    EXPECT_TRUE(gui::enabled(w, about));
    EXPECT_TRUE(gui::no_message_box(app.pid(), 0));
    close_and_expect_exit(app);
}

TEST_F(MainWindow, MissingFileShowsErrorDuringStartThenEmptyFields) {
    const std::string path = test::temp_dir() + "\\does-not-exist.zip";
    gui::app app;
    // The box comes during initialisation, before the window is shown.
    ASSERT_TRUE(app.start({path}, "", gui::tesmor_exe(), ""));
    expect_error_box(app.pid(), "Cannot open file `" + path + "' !");
    ASSERT_TRUE(app.wait_window());
    const HWND w = app.window();
    EXPECT_EQ(gui::text(w, path_field), path);
    expect_no_result(w);
    close_and_expect_exit(app);
}

TEST_F(MainWindow, UnknownTypeDisablesGoogleThatAKnownOneEnabled) {
    const std::string zip = fixture("zip.zip");
    ASSERT_FALSE(zip.empty());
    gui::app app;
    ASSERT_TRUE(app.start({zip}));
    const HWND w = app.window();
    ASSERT_TRUE(gui::enabled(w, google));
    const std::string unknown = unknown_file();
    ASSERT_TRUE(gui::drop_files(app, w, {unknown}));
    EXPECT_EQ(gui::text(w, path_field), unknown);
    EXPECT_EQ(gui::text(w, type_field), "-- unknown --");
    EXPECT_EQ(gui::text(w, extension_field), "");
    EXPECT_EQ(gui::text(w, credit_field), "");
    EXPECT_FALSE(gui::enabled(w, google));
    EXPECT_TRUE(gui::enabled(w, rescan));
    close_and_expect_exit(app);
}

TEST_F(MainWindow, RescanAfterTheFileWasDeletedShowsTheErrorAndDisablesRescan) {
    const std::string zip = fixture("zip.zip");
    ASSERT_FALSE(zip.empty());
    const std::string copy = copy_to_temp(zip, "soon-gone.zip");
    gui::app app;
    ASSERT_TRUE(app.start({copy}));
    const HWND w = app.window();
    ASSERT_EQ(gui::text(w, type_field), "ZIP");
    ASSERT_TRUE(std::filesystem::remove(copy));
    ASSERT_TRUE(gui::click(w, rescan));
    expect_error_box(app.pid(), "Cannot open file `" + copy + "' !");
    gui::sync(w);
    EXPECT_EQ(gui::text(w, path_field), copy);
    expect_no_result(w);
    EXPECT_FALSE(gui::click(w, rescan)) << "Rescan must be disabled";
    close_and_expect_exit(app);
}

TEST_F(MainWindow, ForceSfxTakesEffectAtTheNextScan) {
    const std::string zip = fixture("zip.zip");
    ASSERT_FALSE(zip.empty());
    ASSERT_GT(std::filesystem::file_size(zip), 512u);
    gui::app app;
    ASSERT_TRUE(app.start({zip}));
    const HWND w = app.window();
    ASSERT_EQ(gui::text(w, type_field), "ZIP");
    ASSERT_TRUE(gui::set_checked(w, force_sfx, true));
    EXPECT_EQ(gui::text(w, type_field), "ZIP") << "the box alone changes nothing";
    ASSERT_TRUE(gui::click(w, rescan));
    EXPECT_EQ(gui::text(w, type_field), "ZIP SFX");
    EXPECT_EQ(gui::text(w, extension_field), "EXE/COM/etc.");
    ASSERT_TRUE(gui::set_checked(w, force_sfx, false));
    ASSERT_TRUE(gui::click(w, rescan));
    EXPECT_EQ(gui::text(w, type_field), "ZIP");
    close_and_expect_exit(app);
}

TEST_F(MainWindow, DroppingThreeFilesIdentifiesOnlyTheFirst) {
    const std::string gz = fixture("numbers.txt.gz"), zip = fixture("zip.zip"), seven = fixture("archive.7z");
    if (gz.empty() || zip.empty() || seven.empty()) GTEST_SKIP() << "fixtures missing";
    gui::app app;
    ASSERT_TRUE(app.start({}));
    const HWND w = app.window();
    ASSERT_TRUE(gui::drop_files(app, w, {gz, zip, seven}));
    EXPECT_EQ(gui::text(w, path_field), gz);
    EXPECT_EQ(gui::text(w, type_field), "GZIP (GNU ZIP)");
    EXPECT_TRUE(gui::enabled(w, rescan));
    EXPECT_TRUE(gui::no_message_box(app.pid(), 0));
    close_and_expect_exit(app);
}

TEST_F(MainWindow, AboutBoxCaptionAndText) {
    gui::app app;
    ASSERT_TRUE(app.start({}));
    ASSERT_TRUE(gui::click(app.window(), about));
    const gui::message_box box = gui::wait_message_box(app.pid());
    ASSERT_TRUE(box.window);
    const std::string first_line = "Tesmor version " TESMOR_VERSION_STRING "\n";
    EXPECT_EQ(box.caption, std::string(gui::main_caption) + " - about...");
    EXPECT_EQ(box.text.rfind(first_line, 0), 0u) << box.text;
    EXPECT_GT(box.text.size(), first_line.size());
    EXPECT_TRUE(gui::dismiss(box));
    close_and_expect_exit(app);
}

// Enter and Escape reach the dialog as commands 1 and 2: nothing runs and the window stays.
TEST_F(MainWindow, EnterAndEscapeDoNothing) {
    const std::string zip = fixture("zip.zip");
    ASSERT_FALSE(zip.empty());
    gui::app app;
    ASSERT_TRUE(app.start({zip}));
    const HWND w = app.window();
    for (int id : {IDOK, IDCANCEL}) {
        gui::command(w, id);
        EXPECT_TRUE(gui::no_message_box(app.pid(), app.quiet_ms())) << "command " << id;
        EXPECT_TRUE(IsWindowVisible(w)) << "command " << id;
        EXPECT_TRUE(app.running()) << "command " << id;
        EXPECT_EQ(gui::text(w, type_field), "ZIP");
    }
    // The real keys, with the focus on a check box and then on an edit field.
    for (int focus : {force_sfx, path_field}) {
        HWND control = GetDlgItem(w, focus);
        for (WPARAM key : {WPARAM(VK_RETURN), WPARAM(VK_ESCAPE)}) {
            SendMessageA(w, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
            PostMessageA(control, WM_KEYDOWN, key, 0);
            PostMessageA(control, WM_KEYUP, key, 0);
            gui::sync(w);
            EXPECT_TRUE(gui::no_message_box(app.pid(), app.quiet_ms()));
            EXPECT_TRUE(app.running());
        }
    }
    EXPECT_FALSE(gui::checked(w, force_sfx));
    close_and_expect_exit(app);
}

TEST_F(MainWindow, ClosingTwiceEndsOnceWithCodeZero) {
    gui::app app;
    ASSERT_TRUE(app.start({}));
    SendNotifyMessageA(app.window(), WM_CLOSE, 0, 0);
    SendNotifyMessageA(app.window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(app.wait_exit(), 0);
}

TEST_F(MainWindow, CloseButtonEndsWithCodeZero) {
    gui::app app;
    ASSERT_TRUE(app.start({}));
    ASSERT_TRUE(gui::click(app.window(), close_button));
    EXPECT_EQ(app.wait_exit(), 0);
}

// A name over 259 characters only brings the error box: at start there is no file, later
// the file on screen stays current, shown and rescannable.
TEST_F(MainWindow, PathsOver259CharactersAreRefusedNotCut) {
    // 259 characters would still do: this one is 260.
    std::string long_path = test::temp_dir() + "\\";
    long_path += std::string(260 - long_path.size() - 4, 'a') + ".zip";
    ASSERT_EQ(long_path.size(), 260u);
    const std::string refused = "The path is longer than 259 characters: Tesmor cannot open it !";

    gui::app app;
    ASSERT_TRUE(app.start({long_path}, "", gui::tesmor_exe(), ""));
    expect_error_box(app.pid(), refused);
    ASSERT_TRUE(app.wait_window());
    const HWND w = app.window();
    EXPECT_EQ(gui::text(w, path_field), "");
    expect_no_result(w);

    const std::string zip = fixture("zip.zip");
    ASSERT_FALSE(zip.empty());
    const std::string copy = copy_to_temp(zip, "on-screen.zip");
    ASSERT_TRUE(gui::drop_files(app, w, {copy}));
    ASSERT_EQ(gui::text(w, type_field), "ZIP");
    ASSERT_TRUE(gui::drop_files(app, w, {long_path}));
    expect_error_box(app.pid(), refused);
    gui::sync(w);
    EXPECT_EQ(gui::text(w, path_field), copy);
    EXPECT_EQ(gui::text(w, type_field), "ZIP");
    EXPECT_EQ(gui::text(w, credit_field), "PKWARE, Inc. (Phil Katz)");
    EXPECT_TRUE(gui::enabled(w, google));
    // Rescan still reads the file on screen: once deleted, it is that path that cannot be opened.
    ASSERT_TRUE(std::filesystem::remove(copy));
    ASSERT_TRUE(gui::click(w, rescan));
    expect_error_box(app.pid(), "Cannot open file `" + copy + "' !");
    close_and_expect_exit(app);
}

// "..." opens the system's dialog; a confirmed choice is identified, a cancelled one changes nothing.
TEST_F(MainWindow, BrowseButtonChoosesAFile) {
    const std::string zip = fixture("zip.zip"), gz = fixture("numbers.txt.gz");
    if (zip.empty() || gz.empty()) GTEST_SKIP() << "fixtures missing";
    gui::app app;
    ASSERT_TRUE(app.start({zip}));
    const HWND w = app.window();
    const std::string title = std::string(gui::main_caption) + " - choose file...";

    ASSERT_TRUE(gui::click(w, browse));
    HWND chooser = gui::wait_window(app.pid(), title);
    ASSERT_TRUE(chooser);
    SendNotifyMessageA(chooser, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(gui::wait_gone(chooser));
    gui::sync(w);
    EXPECT_EQ(gui::text(w, path_field), zip);
    EXPECT_EQ(gui::text(w, type_field), "ZIP");

    ASSERT_TRUE(gui::click(w, browse));
    chooser = gui::wait_window(app.pid(), title);
    ASSERT_TRUE(chooser);
    // The file name box (cmb13 in the Explorer-style dialog, edt1 in the old one).
    HWND name_box = GetDlgItem(chooser, 0x47C);
    if (!name_box) name_box = GetDlgItem(chooser, 0x480);
    ASSERT_TRUE(name_box);
    SendMessageA(name_box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(gz.c_str()));
    SendNotifyMessageA(chooser, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(gui::wait_gone(chooser));
    EXPECT_TRUE(gui::wait_text(w, type_field, "GZIP (GNU ZIP)"));
    EXPECT_EQ(gui::text(w, path_field), gz);
    close_and_expect_exit(app);
}
