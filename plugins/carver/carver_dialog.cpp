// carver.dll: the "SFX to archive converter" plug-in, its dialog and log pane. The
// conversions run through the library; conversion.cpp words them as log lines.
#include <windows.h>
#include <commdlg.h>

#include <cstdio>
#include <cstring>

#include "frontend/conversion.h"
#include "carver_res.h"
#include "tesmor/tesmor_plugin.h"

namespace {

constexpr char caption[] = " [ SFX to archive converter ]";
constexpr char about_text[] =
    "SFX to archive converter version 0.01\r\n"
    "Part of Tesmor: cuts the archive out of a self-extractor,\r\n"
    "or saves the data appended to a Win32 PE executable.\r\n";

// The pane holds the newest lines; past this many characters the oldest go.
constexpr int log_limit = 30000;

HINSTANCE module;
plugin_ctx* ctx;
HWND dialog;
HFONT log_font;
char output_name[carve_name_size];
char log_text[log_limit + 1];

static_assert(carve_name_size == PLUGIN_PATH_SIZE, "output names are paths of the host's size");

void log_append(const char* text) {
    HWND pane = GetDlgItem(dialog, IDC_LOG);
    const int added = static_cast<int>(std::strlen(text));
    int length = GetWindowTextLengthA(pane);
    if (length + added > log_limit) {
        // Cut whole lines from the top, enough to make room.
        GetWindowTextA(pane, log_text, sizeof log_text);
        const char* cut = log_text + (length + added - log_limit);
        const char* eol = std::strstr(cut, "\r\n");
        const int drop = eol ? static_cast<int>(eol + 2 - log_text) : length;
        SendMessageA(pane, EM_SETSEL, 0, drop);
        SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
        length = GetWindowTextLengthA(pane);
    }
    SendMessageA(pane, EM_SETSEL, length, length);
    SendMessageA(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
    SendMessageA(pane, WM_VSCROLL, SB_BOTTOM, 0);
}

void show_output_name() { SetDlgItemTextA(dialog, IDC_OUTPUT, output_name); }

// Every line of the pane ends in CR LF.
void log_line(void*, const char* line) {
    char text[sizeof output_name + 160];
    std::snprintf(text, sizeof text, "%s\r\n", line);
    log_append(text);
}

void output_chosen(void*, const char*) { show_output_name(); }

void run_convert() {
    const bool search = IsDlgButtonChecked(dialog, IDC_SEARCH) == BST_CHECKED;
    // A text that fills the buffer is longer than any offset, so it is refused too.
    char text[64] = "";
    if (search && GetDlgItemTextA(dialog, IDC_OFFSET, text, sizeof text) == 0) SetDlgItemTextA(dialog, IDC_OFFSET, "00000000");
    const carve_request job{ctx->path, output_name, !search, text, nullptr, log_line, output_chosen};
    carve_run(job);
}

void choose_output() {
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = dialog;
    ofn.lpstrFile = output_name;
    ofn.nMaxFile = sizeof output_name;
    ofn.lpstrInitialDir = ".";
    ofn.lpstrTitle = " [ SFX to archive converter ] - set output file...";
    ofn.Flags = OFN_LONGNAMES | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (GetSaveFileNameA(&ofn)) show_output_name();
}

// "Terminal" where it exists, else a fixed-pitch font of the same height.
HFONT make_log_font() {
    HFONT font = CreateFontA(10, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Terminal");
    char face[LF_FACESIZE] = "";
    if (HDC dc = GetDC(dialog)) {
        HGDIOBJ old = SelectObject(dc, font);
        GetTextFaceA(dc, sizeof face, face);
        SelectObject(dc, old);
        ReleaseDC(dialog, dc);
    }
    if (lstrcmpiA(face, "Terminal") == 0) return font;
    DeleteObject(font);
    return CreateFontA(10, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, nullptr);
}

void close_dialog() {
    if (log_font) DeleteObject(log_font);
    log_font = nullptr;
    EndDialog(dialog, 0);
}

INT_PTR CALLBACK dialog_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        dialog = hwnd;
        SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(caption));
        CheckRadioButton(hwnd, IDC_SEARCH, IDC_OVERLAY, IDC_SEARCH);
        log_font = make_log_font();
        SendDlgItemMessageA(hwnd, IDC_LOG, WM_SETFONT, reinterpret_cast<WPARAM>(log_font), FALSE);
        SendDlgItemMessageA(hwnd, IDC_LOG, EM_SETLIMITTEXT, 0, 0);
        output_name[0] = '\0';
        return TRUE;
    case WM_CLOSE:
        close_dialog();
        return TRUE;
    case WM_COMMAND:
        // Enter (IDOK) and Escape (IDCANCEL) fall through to nothing: only Close ends the dialog.
        switch (LOWORD(wparam)) {
        case IDC_BROWSE: choose_output(); break;
        case IDC_ABOUT: log_append(about_text); break;
        case IDC_CLOSE: close_dialog(); break;
        case IDC_SEARCH:
        case IDC_OVERLAY:
            EnableWindow(GetDlgItem(hwnd, IDC_OFFSET), IsDlgButtonChecked(hwnd, IDC_SEARCH) == BST_CHECKED);
            break;
        case IDC_CONVERT: run_convert(); break;
        }
        return TRUE;
    }
    return FALSE;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
    module = instance;
    return TRUE;
}

const char* PLUGIN_CALL pname(void) { return "SFX to archive converter"; }

int PLUGIN_CALL pmain(plugin_ctx* c) {
    if (!plugin_path_chosen(c)) return 0;
    ctx = c;
    // -1: the dialog could not be made, so the plug-in did not run.
    return DialogBoxParamA(module, MAKEINTRESOURCEA(IDD_CARVER), static_cast<HWND>(c->window), dialog_proc, 0) != -1;
}

}
