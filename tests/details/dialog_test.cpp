// details.dll driven through its real dialog: pmain runs on a second thread while the test reads
// the fields, presses the copy buttons and reads the clipboard. The fields are held against the
// library's own detail of the same file, and against what every such installer must show.
#include <windows.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <filesystem>
#include <map>
#include <string>

#include "tests/gui/driver.h"
#include "tests/gui/gui_test.h"
#include "tests/gui/plugin_call.h"
#include "tests/support.h"
#include "tesmor/tesmor.h"

namespace fs = std::filesystem;

namespace {

const char caption[] = " [ Installer details ]";

enum control : int {
    close_button = 1002,
    status = 1003,
    file_field = 1004,
    family_field = 1005,
    version_field = 1007,
    facts_field = 1008,
    payload_field = 1009,
    unpack_field = 1010,
    silent_field = 1011,
    copy_unpack = 1012,
    copy_silent = 1013,
    note = 1014,
    extract_button = 1015,
    // The extract dialog.
    extract_folder = 1020,
    extract_overwrite = 1022,
    extract_nested = 1023,
    extract_go = 1024,
    extract_cancel = 1025,
};

const char extract_caption[] = " [ Installer details ] - extract to folder";

const plugin_exports& plugin() { return plugin_dll("details.dll"); }

// The plug-in's dialog, once shown (it exists before its initialisation has run).
HWND wait_dialog() {
    for (int i = 0; i < 1000; ++i) {
        HWND w = FindWindowA("#32770", caption);
        if (w && IsWindowVisible(w)) return w;
        Sleep(10);
    }
    return nullptr;
}

// The text on the clipboard; "(none)" when it holds none.
std::string clipboard_text() {
    std::string text = "(none)";
    for (int i = 0; i < 50 && !OpenClipboard(nullptr); ++i) Sleep(20);
    if (HANDLE h = GetClipboardData(CF_TEXT)) {
        if (const char* p = static_cast<const char*>(GlobalLock(h))) {
            text = p;
            GlobalUnlock(h);
        }
    }
    CloseClipboard();
    return text;
}

void clear_clipboard() {
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
}

// A path as Windows writes it: the temporary folder is a Windows one, joined here with '/'.
std::string windows_path(std::string p) {
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

// What the library itself tells of the file.
struct library_answer {
    tesmor_detail d{};
    std::string facts, payload;
};
library_answer ask_library(const std::string& path) {
    library_answer a;
    a.d.size = sizeof a.d;
    tesmor_options o{};
    o.size = sizeof o;
    o.detail = &a.d;
    tesmor_match m{};
    m.size = sizeof m;
    EXPECT_EQ(tesmor_identify_path_ex(path.c_str(), &o, &m), TESMOR_OK) << path;
    for (unsigned i = 0; i < a.d.fact_count; ++i)
        a.facts += std::string(i ? "\r\n" : "") + a.d.facts[i].key + ": " + a.d.facts[i].value;
    char text[96];
    if (a.d.payload_size >= 0)
        std::snprintf(text, sizeof text, "at offset %" PRIu64 ", %" PRId64 " bytes", a.d.payload_offset, a.d.payload_size);
    else
        std::snprintf(text, sizeof text, "at offset %" PRIu64 ", size not stated", a.d.payload_offset);
    a.payload = a.d.has_payload ? text : "(not one run of bytes in the file)";
    return a;
}

struct installer_case {
    std::string path;
    const char* family;
    const char* what;       // the line at the top: what such files are
    const char* version;    // as the file states it
    const char* fact;       // one fact the fields must hold
    std::string unpack;     // the command with this file's paths put in
    std::string silent;
};

std::string inno_fixture(const std::string& name, std::string* why) {
    const fs::path path = fs::path(TESMOR_INNO_FIXTURES) / name;
    if (fs::exists(path)) return test::native_path(path.string());
    const fs::path reason = fs::path(TESMOR_INNO_FIXTURES) / "why";
    *why = fs::exists(reason) ? test::slurp(reason.string()) : name + " was not made";
    return "";
}

class details_dialog : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin().pmain && plugin().pname) << "details.dll or its exports not found"; }

    // Opens the dialog on path and checks every field against the library and the case, then
    // both copy buttons against the clipboard.
    void check_installer(const installer_case& c) {
        SCOPED_TRACE(c.path);
        const library_answer lib = ask_library(c.path);
        ASSERT_TRUE(lib.d.family);
        pmain_call call(plugin().pmain, c.path);
        HWND dlg = wait_dialog();
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(gui::text(dlg, status), c.what);
        EXPECT_EQ(gui::text(dlg, file_field), c.path);
        EXPECT_EQ(gui::text(dlg, family_field), c.family);
        EXPECT_EQ(gui::text(dlg, family_field), lib.d.family);
        EXPECT_EQ(gui::text(dlg, version_field), c.version);
        EXPECT_EQ(gui::text(dlg, version_field), lib.d.version);
        EXPECT_EQ(gui::text(dlg, facts_field), lib.facts);
        EXPECT_NE(gui::text(dlg, facts_field).find(c.fact), std::string::npos) << gui::text(dlg, facts_field);
        EXPECT_EQ(gui::text(dlg, payload_field), lib.payload);
        EXPECT_EQ(gui::text(dlg, unpack_field), lib.d.unpack);
        EXPECT_EQ(gui::text(dlg, silent_field), lib.d.silent);
        // The fields are edit controls that take a selection but no typing.
        for (int id : {file_field, family_field, version_field, facts_field, payload_field, unpack_field, silent_field}) {
            HWND field = GetDlgItem(dlg, id);
            char cls[16] = {};
            GetClassNameA(field, cls, sizeof cls);
            EXPECT_STREQ(cls, "Edit") << id;
            EXPECT_TRUE(GetWindowLongA(field, GWL_STYLE) & ES_READONLY) << id;
        }
        HWND unpack = GetDlgItem(dlg, unpack_field);
        SendMessageA(unpack, EM_SETSEL, 0, -1);
        DWORD from = 1, to = 0;
        SendMessageA(unpack, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
        EXPECT_EQ(from, 0u);
        EXPECT_EQ(to, gui::text(dlg, unpack_field).size());

        clear_clipboard();
        ASSERT_TRUE(gui::click(dlg, copy_unpack));
        EXPECT_EQ(clipboard_text(), c.unpack);
        EXPECT_EQ(gui::text(dlg, note), "Unpack command copied to the clipboard.");
        ASSERT_TRUE(gui::click(dlg, copy_silent));
        EXPECT_EQ(clipboard_text(), c.silent);
        EXPECT_EQ(gui::text(dlg, note), "Silent command copied to the clipboard.");

        // Enter and Escape reach the dialog as IDOK and IDCANCEL: neither closes it.
        SendMessageA(dlg, WM_COMMAND, IDOK, 0);
        SendMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
        EXPECT_TRUE(IsWindow(dlg) && IsWindowVisible(dlg));
        ASSERT_TRUE(gui::click(dlg, close_button));
        EXPECT_TRUE(call.finish()) << "Close did not end the dialog";
        EXPECT_EQ(call.result(), 1);
    }
};

TEST_F(details_dialog, names_the_plugin) { EXPECT_STREQ(plugin().pname(), "Installer details"); }

// The NSIS installer of make-fixtures, copied into a folder whose name holds a space.
TEST_F(details_dialog, nsis_installer_fields_and_commands) {
    const std::string made = gui_test::fixture("installer.exe");
    if (made.empty()) GTEST_SKIP() << "installer.exe was not made (makensis missing)";
    fs::create_directories(test::temp_dir() + "/my downloads");
    const std::string path = windows_path(gui_test::copy_to_temp(made, "my downloads/setup.exe"));
    const std::string dir = path.substr(0, path.size() - 4);
    check_installer({path, "nsis", "Nullsoft Scriptable Install System installer", "3.08", "compressor: ",
                     "7z x \"" + path + "\" \"-o" + dir + "\"", "\"" + path + "\" /S"});
}

// Each Inno Setup compiler's installer: the version is that of its data format.
TEST_F(details_dialog, inno_setup_installer_fields_and_commands) {
    const struct {
        const char* file;
        const char* version;
        const char* fact;
    } versions[] = {
        {"inno-5.5.9.exe", "5.5.7", "charset: unicode"},
        {"inno-6.2.0.exe", "6.1.0", "charset: unicode"},
        {"inno-6.3.1.exe", "6.3.0", "too-new-for: innoextract 1.9"},
    };
    int shown = 0;
    std::string why;
    for (const auto& v : versions) {
        const std::string path = inno_fixture(v.file, &why);
        if (path.empty()) continue;
        const std::string dir = path.substr(0, path.size() - 4);
        check_installer({path, "inno", "Inno Setup installer", v.version, v.fact,
                         "innoextract -d \"" + dir + "\" \"" + path + "\"",
                         "\"" + path + "\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART"});
        ++shown;
    }
    if (shown == 0) GTEST_SKIP() << why;
}

// A file no family built: the honest line, empty fields, nothing to copy.
TEST_F(details_dialog, no_family_says_so_and_offers_nothing_to_copy) {
    const std::string path = windows_path(test::write_file("notes.txt", test::bytes(600, 'a')));
    ASSERT_EQ(ask_library(path).d.family, nullptr);
    pmain_call call(plugin().pmain, path);
    HWND dlg = wait_dialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(gui::text(dlg, status), "No installer, packer or package structure found in this file: no family applies.");
    EXPECT_EQ(gui::text(dlg, file_field), path);
    for (int id : {family_field, version_field, facts_field, payload_field, unpack_field, silent_field})
        EXPECT_EQ(gui::text(dlg, id), "") << id;
    EXPECT_FALSE(gui::enabled(dlg, copy_unpack));
    EXPECT_FALSE(gui::enabled(dlg, copy_silent));
    gui::close(dlg);
    EXPECT_TRUE(call.finish());
}

// A missing file and a folder: a box owned by the dialog, which then ends unseen; nothing is created.
TEST_F(details_dialog, missing_file_and_folder_give_a_box) {
    const std::string missing = windows_path(test::temp_dir() + "/missing.exe");
    const std::string folder = windows_path(test::temp_dir());
    const struct {
        std::string path, text;
    } cases[] = {
        {missing, "Cannot open file `" + missing + "'"},
        {folder, "`" + folder + "' is a folder, not a file"},
    };
    for (const auto& c : cases) {
        pmain_call call(plugin().pmain, c.path);
        const gui::message_box box = gui::wait_message_box(GetCurrentProcessId());
        ASSERT_TRUE(box.window) << c.path;
        EXPECT_EQ(box.caption, "Error !");
        EXPECT_EQ(box.text, c.text);
        char owner[64] = {};
        GetWindowTextA(GetWindow(box.window, GW_OWNER), owner, sizeof owner);
        EXPECT_STREQ(owner, caption);
        EXPECT_TRUE(gui::dismiss(box));
        EXPECT_TRUE(call.finish());
        EXPECT_EQ(call.result(), 1);
        EXPECT_EQ(FindWindowA("#32770", caption), nullptr);
    }
    EXPECT_FALSE(fs::exists(test::temp_dir() + "/missing.exe"));
}

TEST_F(details_dialog, no_file_chosen_gives_the_common_box) {
    pmain_call call(plugin().pmain, "");
    const gui::message_box box = gui::wait_message_box(GetCurrentProcessId());
    EXPECT_EQ(box.text, "File name is not selected !");
    EXPECT_TRUE(gui::dismiss(box));
    EXPECT_TRUE(call.finish());
    EXPECT_EQ(call.result(), 0);
}

}  // namespace

namespace {

// A visible dialog of this process with the caption; null after a while.
HWND wait_caption(const char* wanted) {
    for (int i = 0; i < 1000; ++i) {
        HWND w = FindWindowA("#32770", wanted);
        if (w && IsWindowVisible(w)) return w;
        Sleep(10);
    }
    return nullptr;
}

// Every file below dir (a Linux path), by its path relative to it, with its bytes.
std::map<std::string, test::bytes> files_below(const std::string& dir) {
    std::map<std::string, test::bytes> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).generic_string()] = test::read_file(e.path().string());
    return out;
}

// "Extract to folder…": the folder first offered is the one the unpack command names; the
// files it writes are those tesmor extract writes, and files there stay unless replacing is
// asked; a folder that cannot be made keeps the dialog open with an error box.
TEST_F(details_dialog, extract_to_folder_writes_what_tesmor_extract_writes) {
    const std::string made = gui_test::fixture("zip.zip");
    ASSERT_FALSE(made.empty()) << "zip.zip is made by make_fixtures";
    fs::create_directories(test::temp_dir() + "/my downloads");
    const std::string path = windows_path(gui_test::copy_to_temp(made, "my downloads/pack.zip"));
    const std::string out = test::temp_dir() + "/my downloads/extracted";
    fs::remove_all(out);
    pmain_call call(plugin().pmain, path);
    HWND dlg = wait_dialog();
    ASSERT_NE(dlg, nullptr);
    wchar_t label[64] = {};
    GetWindowTextW(GetDlgItem(dlg, extract_button), label, 64);
    EXPECT_STREQ(label, L"Extract to folder\u2026");

    // A folder below a file cannot be made: the box says so and the dialog stays.
    ASSERT_TRUE(gui::click(dlg, extract_button));
    HWND x = wait_caption(extract_caption);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(gui::text(x, extract_folder), path.substr(0, path.size() - 4));
    const std::string blocked = path + "\\below";
    SetDlgItemTextA(x, extract_folder, blocked.c_str());
    ASSERT_TRUE(gui::click(x, extract_go));
    gui::message_box box = gui::wait_message_box(GetCurrentProcessId());
    ASSERT_TRUE(box.window);
    EXPECT_EQ(box.caption, "Error !");
    EXPECT_EQ(box.text, "Cannot create folder `" + blocked + "'");
    EXPECT_TRUE(gui::dismiss(box));
    EXPECT_TRUE(IsWindowVisible(x));

    // Written as tesmor extract writes them.
    const std::string into = windows_path(out);
    SetDlgItemTextA(x, extract_folder, into.c_str());
    ASSERT_TRUE(gui::click(x, extract_go));
    box = gui::wait_message_box(GetCurrentProcessId());
    ASSERT_TRUE(box.window);
    EXPECT_EQ(box.caption, extract_caption);
    const std::map<std::string, test::bytes> written = files_below(out);
    EXPECT_EQ(box.text, std::to_string(written.size()) + " files written to `" + into +
                            "'.\r\n0 kept (there already), 0 folders for the archives inside, 0 not written.");
    EXPECT_TRUE(gui::dismiss(box));
    EXPECT_TRUE(gui::wait_gone(x));
    const std::string theirs = test::temp_dir() + "/cli-extracted";
    fs::remove_all(theirs);
    const test::run_result r = test::run_cli({"extract", path, "-o", windows_path(theirs)});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(written, files_below(theirs));
    EXPECT_GE(written.size(), 2u);

    // Again: the files there stay, unless replacing is asked.
    ASSERT_TRUE(gui::click(dlg, extract_button));
    x = wait_caption(extract_caption);
    ASSERT_NE(x, nullptr);
    SetDlgItemTextA(x, extract_folder, into.c_str());
    ASSERT_TRUE(gui::click(x, extract_go));
    box = gui::wait_message_box(GetCurrentProcessId());
    EXPECT_EQ(box.text, "0 files written to `" + into + "'.\r\n" + std::to_string(written.size()) +
                            " kept (there already), 0 folders for the archives inside, 0 not written.");
    EXPECT_TRUE(gui::dismiss(box));
    ASSERT_TRUE(gui::click(dlg, extract_button));
    x = wait_caption(extract_caption);
    ASSERT_NE(x, nullptr);
    SetDlgItemTextA(x, extract_folder, into.c_str());
    ASSERT_TRUE(gui::set_checked(x, extract_overwrite, true));
    ASSERT_TRUE(gui::click(x, extract_go));
    box = gui::wait_message_box(GetCurrentProcessId());
    EXPECT_EQ(box.text.substr(0, box.text.find(' ')), std::to_string(written.size()));
    EXPECT_TRUE(gui::dismiss(box));

    // Cancel writes nothing.
    ASSERT_TRUE(gui::click(dlg, extract_button));
    x = wait_caption(extract_caption);
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(gui::click(x, extract_cancel));
    EXPECT_TRUE(gui::wait_gone(x));
    ASSERT_TRUE(gui::click(dlg, close_button));
    EXPECT_TRUE(call.finish());
}

}  // namespace
