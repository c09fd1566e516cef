// The main window (dialog 100): initialisation, commands, dropped files, the close
// request, and the display of identification results.
#include "main_window.h"

#include <cderr.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>

#include "lib/plugin_identify.h"
#include "host/loader.h"
#include "main_window_res.h"
#include "search_url.h"
#include "settings.h"
#include "tesmor/tesmor.h"

namespace {

main_start* start;   // WM_INITDIALOG's parameter, main()'s for the window's life
HWND main_window;

#define TESMOR_CAPTION " [ Tesmor version " TESMOR_VERSION_STRING " ]"
constexpr char caption[] = TESMOR_CAPTION;
constexpr char error_caption[] = TESMOR_CAPTION " - Error!";
constexpr char about_caption[] = TESMOR_CAPTION " - about...";
constexpr char choose_caption[] = TESMOR_CAPTION " - choose file...";
constexpr char about_text[] =
    "Tesmor version " TESMOR_VERSION_STRING "\n"
    "Tells which archiver, installer or compressor produced a file.\n"
    "Drop a file on the window, choose one with \"...\", or use \"Scan with Tesmor\" in Explorer.";

// Read from the type field: the search needs no more of it.
constexpr int search_type_chars = 49;

// The open-file dialog's record lives for the whole run so that the filter last chosen is kept.
OPENFILENAMEA choose_dialog;
// The dialog writes here, so that a failed or cancelled choice leaves the path under
// inspection as it was.
char choose_buffer[path_size];

void show_error(const char* text) { MessageBoxA(main_window, text, error_caption, MB_OK | MB_ICONERROR); }

void enable(int id, bool on) { EnableWindow(GetDlgItem(main_window, id), on); }

void show_type_info(const type_info* info) {
    SetDlgItemTextA(main_window, IDC_TYPE, info->name);
    SetDlgItemTextA(main_window, IDC_EXTENSION, info->extension);
    SetDlgItemTextA(main_window, IDC_CREDIT, info->credit);
}

// After a failed open: no result, nothing to rescan or search for.
void show_no_result() {
    const type_info empty{"", "", ""};
    show_type_info(&empty);
    enable(IDC_GOOGLE, false);
    enable(IDC_RESCAN, false);
}

// Only the box: the file on screen stays current, shown, rescannable and the plug-ins' file.
void refuse_long_path() { show_error("The path is longer than 259 characters: Tesmor cannot open it !"); }

// Identifies path and shows the result, or the error box when it cannot be opened.
void scan_and_show(const char* path) {
    SetDlgItemTextA(main_window, IDC_PATH, path);
    const int flags = IsDlgButtonChecked(main_window, IDC_FORCE_SFX) == BST_CHECKED ? identify_force_sfx : 0;
    type_info info;
    if (identify_file(path, &info, flags) != 0) {
        char text[path_size + 32];
        std::snprintf(text, sizeof text, "Cannot open file `%s' !", path);
        show_error(text);
        show_no_result();
        return;
    }
    show_type_info(&info);
    enable(IDC_GOOGLE, std::strcmp(info.name, unknown_type.name) != 0);
    enable(IDC_RESCAN, true);
}

void choose_file() {
    if (choose_dialog.lStructSize == 0) {
        choose_dialog.lStructSize = sizeof choose_dialog;
        choose_dialog.lpstrFilter = "All Files\0*.*\0Executable Files\0*.exe;*.com\0";
        choose_dialog.nFilterIndex = 1;
        choose_dialog.lpstrFile = choose_buffer;
        choose_dialog.nMaxFile = sizeof choose_buffer;
        choose_dialog.lpstrInitialDir = ".";
        choose_dialog.lpstrTitle = choose_caption;
        choose_dialog.Flags = OFN_LONGNAMES | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    }
    choose_dialog.hwndOwner = main_window;
    std::memcpy(choose_buffer, start->path, sizeof choose_buffer);
    if (!GetOpenFileNameA(&choose_dialog)) {
        if (CommDlgExtendedError() == FNERR_BUFFERTOOSMALL) refuse_long_path();
        return;
    }
    std::memcpy(start->path, choose_buffer, sizeof start->path);
    scan_and_show(start->path);
}

// The query goes out as UTF-8, percent-encoded; the shell's refusal is not reported.
void search_web() {
    char type_text[search_type_chars + 1];
    GetDlgItemTextA(main_window, IDC_TYPE, type_text, sizeof type_text);
    char utf8[sizeof type_text * 3];
    if (tesmor_ansi_to_utf8(type_text, utf8, sizeof utf8) != TESMOR_OK) return;
    char url[search_url_size];
    if (!build_search_url(url, sizeof url, search_base(), utf8)) return;
    ShellExecuteA(nullptr, "open", url, nullptr, nullptr, SW_HIDE);
}

void drop_files(HDROP drop) {
    const UINT length = DragQueryFileA(drop, 0, nullptr, 0);
    const bool fits = length < path_size;
    if (length > 0 && fits) DragQueryFileA(drop, 0, start->path, path_size);
    DragFinish(drop);
    if (length == 0) return;
    if (!fits) {
        refuse_long_path();
        return;
    }
    scan_and_show(start->path);
}

void close_window() {
    store_settings(main_window);
    unload_all_plugins();
    EndDialog(main_window, 0);
}

void init_window(HWND window, main_start* given) {
    start = given;
    main_window = window;
    init_plugin_context(start->path, window);
    SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(caption));
    SendMessageA(window, WM_SETICON, ICON_BIG,
                 reinterpret_cast<LPARAM>(LoadIconA(start->instance, MAKEINTRESOURCEA(IDI_TESMOR))));
    // Fixed texts: the header and tail tables as they were counted at the last update.
    SetDlgItemTextA(window, IDC_DB_SIZE, "Total signatures in database: 249");
    SetDlgItemTextA(window, IDC_DB_DATE, "Last Update: 22.02.2008");
    if (load_settings(window)) load_all_plugins(start->program_dir);
    if (start->path_too_long)
        refuse_long_path();
    else if (start->path[0] != '\0')
        scan_and_show(start->path);
}

void command(int id) {
    switch (id) {
    case IDC_BROWSE:
        choose_file();
        break;
    case IDC_RESCAN:
        scan_and_show(start->path);
        break;
    case IDC_GOOGLE:
        search_web();
        break;
    case IDC_ABOUT:
        MessageBoxA(main_window, about_text, about_caption, MB_OK | MB_ICONINFORMATION);
        break;
    case IDC_CLOSE:
        close_window();
        break;
    case IDC_PLUGINS:
        show_plugin_menu(main_window, GetDlgItem(main_window, IDC_PLUGINS));
        break;
    default:
        // The plug-in menu's commands. Enter (IDOK) and Escape (IDCANCEL) land here too and
        // belong to no plug-in, so they do nothing; Escape never closes.
        run_plugin(id);
        break;
    }
}

}  // namespace

INT_PTR CALLBACK main_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        init_window(window, reinterpret_cast<main_start*>(lparam));
        return TRUE;
    case WM_COMMAND:
        command(LOWORD(wparam));
        return TRUE;
    case WM_DROPFILES:
        drop_files(reinterpret_cast<HDROP>(wparam));
        return TRUE;
    case WM_CLOSE:
        close_window();
        return TRUE;
    }
    return FALSE;
}
