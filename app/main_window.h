// The main window: what it starts with, and its dialog procedure.
#pragma once

#include <windows.h>

inline constexpr unsigned path_size = 260;  // the platform's classic limit: 259 characters and the NUL

// Made by main() and handed to the window through DialogBoxParam's parameter; the window keeps
// it for its life, and it outlives the window on main()'s stack.
struct main_start {
    HINSTANCE instance;
    // Folder of the executable with its trailing backslash; the plug-ins folder is below it.
    char program_dir[path_size];
    // The file under inspection, empty until one is chosen; plug-ins read it through their context.
    char path[path_size];
    bool path_too_long;   // the command line named a path longer than path_size - 1, which was refused
};

// Dialog procedure of template 100; WM_INITDIALOG's parameter is the main_start.
INT_PTR CALLBACK main_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
