// The main window's process-wide state and its dialog procedure.
#pragma once

#include <windows.h>

inline constexpr unsigned path_size = 260;  // the platform's classic limit: 259 characters and the NUL

// The file under inspection, empty until one is chosen; plug-ins read it through their context.
extern char current_path[path_size];
// Folder of the executable with its trailing backslash; the plug-ins folder is below it.
extern char program_dir[path_size];
extern HWND main_window;
extern HINSTANCE app_instance;

// Dialog procedure of template 100. The creation parameter is non-zero when the
// command-line path was refused as too long.
INT_PTR CALLBACK main_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Identifies path and shows the result, or the error box when it cannot be opened.
void scan_and_show(const char* path);
