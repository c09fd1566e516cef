// entropy.dll: the "Entropy Calculator" plug-in, its exports and its dialog.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>

#include "frontend/entropy_messages.h"
#include "entropy_res.h"
#include "tesmor/tesmor_plugin.h"

namespace {

HINSTANCE module;          // this library, for its dialog template
plugin_ctx* context;       // the host's block of the running pmain call
HWND dialog;               // owner of the error boxes

const char caption[] = " [ Entropy Calculator ]";
const char about_caption[] = " [ Entropy Calculator ] - about...";
const char about_text[] =
    "Entropy Calculator version 0.01\n"
    "Shannon entropy of the file's bytes, in bits per byte.\n"
    "Part of Tesmor.";

// A box owned by the dialog, so that it stays in front of it.
void show_error(const char* format, const char* path) {
    char text[PLUGIN_PATH_SIZE + 64];
    std::snprintf(text, sizeof text, format, path);
    MessageBoxA(dialog, text, "Error !", MB_OK | MB_ICONERROR);
}

// Measures the file at path: its length in bytes, or 0 once an error box has been shown.
unsigned long long compute_entropy(const char* path, tesmor_entropy* out) {
    char utf8[PLUGIN_PATH_SIZE * 3];
    const int e = tesmor_ansi_to_utf8(path, utf8, sizeof utf8) == TESMOR_OK ? tesmor_entropy_path(utf8, 0, 0, nullptr, nullptr, out)
                                                       : TESMOR_E_OPEN;
    if (e != TESMOR_OK) {
        show_error(entropy_error_format(e), path);
        return 0;
    }
    return out->length;
}

void show_measure(HWND hwnd) {
    tesmor_entropy e{};
    e.size = sizeof e;
    const unsigned long long n = compute_entropy(context->path, &e);
    if (n == 0) {
        EndDialog(hwnd, 0);
        return;
    }
    char line[96];
    std::snprintf(line, sizeof line, entropy_length_format, n, n * 8);
    SetDlgItemTextA(hwnd, IDC_LENGTH, line);
    std::snprintf(line, sizeof line, entropy_value_format, e.entropy, entropy_not(e));
    SetDlgItemTextA(hwnd, IDC_ENTROPY, line);
    HWND slider = GetDlgItem(hwnd, IDC_SLIDER);
    SendMessageA(slider, TBM_SETPOS, TRUE, e.percent);
    EnableWindow(slider, FALSE);
}

INT_PTR CALLBACK dialog_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        dialog = hwnd;
        SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(caption));
        show_measure(hwnd);
        return TRUE;
    case WM_COMMAND:
        // Enter (IDOK) and Escape (IDCANCEL) fall through to nothing: only Close ends the dialog.
        switch (LOWORD(wparam)) {
        case IDC_ABOUT: MessageBoxA(hwnd, about_text, about_caption, MB_OK | MB_ICONINFORMATION); return TRUE;
        case IDC_CLOSE: EndDialog(hwnd, 0); return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        EndDialog(hwnd, 0);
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

const char* PLUGIN_CALL pname(void) { return "Entropy Calculator"; }

int PLUGIN_CALL pmain(plugin_ctx* ctx) {
    if (!plugin_path_chosen(ctx)) return 0;
    context = ctx;
    // The dialog template names the trackbar class; nothing else makes sure it is registered.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    // -1: the dialog could not be made, so the plug-in did not run.
    return DialogBoxParamA(module, MAKEINTRESOURCEA(IDD_ENTROPY), static_cast<HWND>(ctx->window), dialog_proc, 0) != -1;
}

}
