// details.dll: the "Installer details" plug-in, its exports and its dialogs. It shows what
// `tesmor --detail` tells of the file (the library's detail record), copies the family's
// commands with the file's paths put in, and writes out the files it holds as tesmor extract does.
#include <windows.h>
#include <shlobj.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "details_res.h"
#include "tesmor/tesmor_plugin.h"
#include "tesmor/tesmor.h"

namespace {

// A command holds the file's path up to three times (an MSI merge module's), besides its own words.
constexpr std::size_t command_size = 4 * MAX_PATH + 128;
// Identification with a detail wants about 330 KiB of work room; kept here rather than on the
// host's stack. Should a later library want more, it takes its own room on the stack.
constexpr std::size_t work_room = 512 * 1024;

const char caption[] = " [ Installer details ]";
const char extract_caption[] = " [ Installer details ] - extract to folder";
const char no_family[] = "No installer, packer or package structure found in this file: no family applies.";
const char not_stated[] = "(not stated)";
const char none[] = "(none)";

HINSTANCE module;        // this library, for its dialog template
plugin_ctx* context;     // the host's block of the running pmain call
HWND dialog;             // owner of the error boxes

unsigned char work[work_room];
tesmor_detail detail;
char full_path[MAX_PATH];
char folder[MAX_PATH + 8];
char command[command_size];
char target[MAX_PATH];   // the folder files are extracted into, as typed

// A box owned by the dialog, so that it stays in front of it.
void show_error(const char* format, const char* path, HWND owner = nullptr) {
    char text[MAX_PATH + 96];
    std::snprintf(text, sizeof text, format, path);
    MessageBoxA(owner ? owner : dialog, text, "Error !", MB_OK | MB_ICONERROR);
}

const char* read_error_format(int code) {
    switch (code) {
    case TESMOR_E_IS_DIRECTORY: return "`%s' is a folder, not a file";
    case TESMOR_E_NOT_REGULAR: return "`%s' is no regular file";
    case TESMOR_E_READ: return "Cannot read file `%s'";
    }
    return "Cannot open file `%s'";
}

// Reads the detail of the file at path into detail; false once an error box has been shown.
bool read_detail(const char* path) {
    char utf8[PLUGIN_PATH_SIZE * 3];
    tesmor_match match{};
    match.size = sizeof match;
    detail = {};
    detail.size = sizeof detail;
    tesmor_options options{};
    options.size = sizeof options;
    options.detail = &detail;
    if (tesmor_work_size(&options) <= sizeof work) {
        options.work = work;
        options.work_size = sizeof work;
    }
    const int e = tesmor_ansi_to_utf8(path, utf8, sizeof utf8) == TESMOR_OK ? tesmor_identify_path_ex(utf8, &options, &match) : TESMOR_E_OPEN;
    if (e == TESMOR_OK) return true;
    show_error(read_error_format(e), path);
    return false;
}

const char* description_of(const char* family) {
    tesmor_family f{};
    f.size = sizeof f;
    for (size_t i = 0; tesmor_family_get(i, &f) == TESMOR_OK; ++i)
        if (std::strcmp(f.name, family) == 0) return f.description;
    return "";
}

// The facts one a line, "key: value", as --detail lists them.
void show_facts(HWND hwnd) {
    char text[TESMOR_DETAIL_FACTS * (TESMOR_DETAIL_TEXT + 32)];
    std::size_t used = 0;
    text[0] = '\0';
    for (unsigned i = 0; i < detail.fact_count && i < TESMOR_DETAIL_FACTS; ++i) {
        const int n = std::snprintf(text + used, sizeof text - used, "%s%s: %s", i ? "\r\n" : "", detail.facts[i].key,
                                    detail.facts[i].value);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof text - used) break;
        used += static_cast<std::size_t>(n);
    }
    SetDlgItemTextA(hwnd, IDC_FACTS, used ? text : none);
}

void show_payload(HWND hwnd) {
    char text[96];
    if (!detail.has_payload)
        std::snprintf(text, sizeof text, "(not one run of bytes in the file)");
    else if (detail.payload_size < 0)
        std::snprintf(text, sizeof text, "at offset %" PRIu64 ", size not stated", detail.payload_offset);
    else
        std::snprintf(text, sizeof text, "at offset %" PRIu64 ", %" PRId64 " bytes", detail.payload_offset,
                      detail.payload_size);
    SetDlgItemTextA(hwnd, IDC_PAYLOAD, text);
}

void show_detail(HWND hwnd) {
    SetDlgItemTextA(hwnd, IDC_FILE, full_path);
    EnableWindow(GetDlgItem(hwnd, IDC_EXTRACT), tesmor_inside_supported());
    EnableWindow(GetDlgItem(hwnd, IDC_COPY_UNPACK), detail.family && detail.unpack);
    EnableWindow(GetDlgItem(hwnd, IDC_COPY_SILENT), detail.family && detail.silent);
    if (!detail.family) {
        SetDlgItemTextA(hwnd, IDC_STATUS, no_family);
        return;
    }
    SetDlgItemTextA(hwnd, IDC_STATUS, description_of(detail.family));
    SetDlgItemTextA(hwnd, IDC_FAMILY, detail.family);
    SetDlgItemTextA(hwnd, IDC_VERSION, detail.version[0] ? detail.version : not_stated);
    show_facts(hwnd);
    show_payload(hwnd);
    SetDlgItemTextA(hwnd, IDC_UNPACK, detail.unpack ? detail.unpack : none);
    SetDlgItemTextA(hwnd, IDC_SILENT, detail.silent ? detail.silent : none);
}

// The clipboard takes its text in memory it owns: the one allocation here is the system's.
bool put_on_clipboard(const char* text) {
    const std::size_t n = std::strlen(text) + 1;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, n);
    if (!memory) return false;
    void* bytes = GlobalLock(memory);
    if (!bytes) {
        GlobalFree(memory);
        return false;
    }
    std::memcpy(bytes, text, n);
    GlobalUnlock(memory);
    if (!OpenClipboard(dialog)) {
        GlobalFree(memory);
        return false;
    }
    EmptyClipboard();
    const bool placed = SetClipboardData(CF_TEXT, memory) != nullptr;
    if (!placed) GlobalFree(memory);
    CloseClipboard();
    return placed;
}

void copy_command(bool unpack) {
    const char* pattern = unpack ? detail.unpack : detail.silent;
    if (!detail.family || !pattern) return;
    const command_paths paths{full_path, folder, file_name_of(full_path)};
    const bool made = unpack ? fill_command(pattern, paths, command, sizeof command)
                             : silent_command(pattern, paths, command, sizeof command);
    if (!made) {
        show_error("The command for `%s' is too long to copy", full_path);
        return;
    }
    if (!put_on_clipboard(command)) {
        MessageBoxA(dialog, "Cannot copy to the clipboard", "Error !", MB_OK | MB_ICONERROR);
        return;
    }
    SetDlgItemTextA(dialog, IDC_NOTE,
                    unpack ? "Unpack command copied to the clipboard." : "Silent command copied to the clipboard.");
}

// ---- Extract to folder ----------------------------------------------------------------------

struct extract_tally {
    unsigned long long written, kept, folders, not_written;
};
extract_tally tally;

int count_member(void*, const tesmor_member* m) {
    if (m->kind != TESMOR_INSIDE_MEMBER) return 1;
    switch (m->written) {
    case TESMOR_WRITE_WRITTEN: ++tally.written; break;
    case TESMOR_WRITE_KEPT: ++tally.kept; break;
    case TESMOR_WRITE_FOLDER: ++tally.folders; break;
    case TESMOR_WRITE_CUT: case TESMOR_WRITE_FAILED: ++tally.not_written; break;
    }
    return 1;
}

// Writes the file's members into target, as tesmor extract does, and says in a box how it
// went; false when the folder cannot be made (the dialog stays open to take another).
bool extract_to(HWND owner, bool overwrite, bool nested) {
    char file[PLUGIN_PATH_SIZE * 3], into[MAX_PATH * 3];
    if (tesmor_ansi_to_utf8(target, into, sizeof into) != TESMOR_OK || !target[0]) {
        show_error("Cannot create folder `%s'", target, owner);
        return false;
    }
    if (tesmor_ansi_to_utf8(full_path, file, sizeof file) != TESMOR_OK) {
        show_error("Cannot open file `%s'", full_path, owner);
        return true;
    }
    tally = {};
    tesmor_options options{};
    options.size = sizeof options;
    tesmor_inside_options walk{};
    walk.size = sizeof walk;
    walk.depth = nested ? 16 : 1;
    tesmor_extract_options how{};
    how.size = sizeof how;
    how.overwrite = overwrite ? 1 : 0;
    const HCURSOR was = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    const int e = tesmor_extract_path(file, into, &options, &walk, &how, count_member, nullptr);
    SetCursor(was);
    if (e == TESMOR_E_CREATE) {
        show_error("Cannot create folder `%s'", target, owner);
        return false;
    }
    if (e != TESMOR_OK) {
        show_error(read_error_format(e), full_path, owner);
        return true;
    }
    char text[MAX_PATH + 256];
    if (tally.written + tally.kept + tally.folders + tally.not_written == 0)
        std::snprintf(text, sizeof text, "Nothing in this file opens as an archive or an installer: no file was written.");
    else
        std::snprintf(text, sizeof text,
                      "%llu files written to `%s'.\r\n%llu kept (there already), %llu folders for the archives "
                      "inside, %llu not written.",
                      tally.written, target, tally.kept, tally.folders, tally.not_written);
    MessageBoxA(owner, text, extract_caption, MB_OK | (tally.not_written ? MB_ICONWARNING : MB_ICONINFORMATION));
    return true;
}

// The folder picker behind "...": the chosen folder into the field.
void browse_folder(HWND hwnd) {
    char chosen[MAX_PATH];
    BROWSEINFOA bi{};
    bi.hwndOwner = hwnd;
    bi.pszDisplayName = chosen;
    bi.lpszTitle = "Extract the files into this folder:";
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    if (LPITEMIDLIST id = SHBrowseForFolderA(&bi)) {
        if (SHGetPathFromIDListA(id, chosen)) SetDlgItemTextA(hwnd, IDC_EXTRACT_FOLDER, chosen);
        CoTaskMemFree(id);
    }
    if (com) CoUninitialize();
}

INT_PTR CALLBACK extract_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        SetDlgItemTextA(hwnd, IDC_EXTRACT_FOLDER, folder);
        SendDlgItemMessageA(hwnd, IDC_EXTRACT_FOLDER, EM_LIMITTEXT, sizeof target - 1, 0);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDC_EXTRACT_BROWSE: browse_folder(hwnd); return TRUE;
        case IDC_EXTRACT_GO:
            GetDlgItemTextA(hwnd, IDC_EXTRACT_FOLDER, target, sizeof target);
            if (extract_to(hwnd, IsDlgButtonChecked(hwnd, IDC_EXTRACT_OVERWRITE) == BST_CHECKED,
                           IsDlgButtonChecked(hwnd, IDC_EXTRACT_NESTED) == BST_CHECKED))
                EndDialog(hwnd, 1);
            return TRUE;
        case IDC_EXTRACT_CANCEL: case IDCANCEL: EndDialog(hwnd, 0); return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        EndDialog(hwnd, 0);
        return TRUE;
    }
    return FALSE;
}

// The path as the host holds it, made absolute for the commands; false once a box has been shown.
bool take_path(const char* path) {
    const DWORD n = GetFullPathNameA(path, sizeof full_path, full_path, nullptr);
    if (n == 0 || n >= sizeof full_path || !unpack_folder(full_path, folder, sizeof folder)) {
        show_error("Cannot open file `%s'", path);
        return false;
    }
    return true;
}

INT_PTR CALLBACK dialog_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        dialog = hwnd;
        SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(caption));
        if (!take_path(context->path) || !read_detail(full_path)) {
            EndDialog(hwnd, 0);
            return TRUE;
        }
        show_detail(hwnd);
        // Focus on Close rather than on the first field, which would open with its text selected.
        SetFocus(GetDlgItem(hwnd, IDC_CLOSE));
        return FALSE;
    case WM_COMMAND:
        // Enter (IDOK) and Escape (IDCANCEL) fall through to nothing: only Close ends the dialog.
        switch (LOWORD(wparam)) {
        case IDC_COPY_UNPACK: copy_command(true); return TRUE;
        case IDC_COPY_SILENT: copy_command(false); return TRUE;
        case IDC_EXTRACT: DialogBoxParamA(module, MAKEINTRESOURCEA(IDD_EXTRACT), hwnd, extract_proc, 0); return TRUE;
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

const char* PLUGIN_CALL pname(void) { return "Installer details"; }

int PLUGIN_CALL pmain(plugin_ctx* ctx) {
    if (!plugin_path_chosen(ctx)) return 0;
    context = ctx;
    // -1: the dialog could not be made, so the plug-in did not run.
    return DialogBoxParamA(module, MAKEINTRESOURCEA(IDD_DETAILS), static_cast<HWND>(ctx->window), dialog_proc, 0) != -1;
}

}
