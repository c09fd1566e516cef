// Start-up: the path argument, the program's folder, and the main window.
#include <cstring>

#include "main_window.h"
#include "main_window_res.h"

int main(int argc, char** argv) {
    // A longer path is refused, never cut: a cut path names another file.
    bool path_too_long = false;
    if (argc > 1) {
        if (std::strlen(argv[1]) < path_size)
            std::strcpy(current_path, argv[1]);
        else
            path_too_long = true;
    }

    const DWORD n = GetModuleFileNameA(nullptr, program_dir, path_size);
    char* slash = n > 0 && n < path_size ? std::strrchr(program_dir, '\\') : nullptr;
    if (slash)
        slash[1] = '\0';
    else
        program_dir[0] = '\0';

    app_instance = GetModuleHandleA(nullptr);
    DialogBoxParamA(app_instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, main_dialog_proc, path_too_long);
    return 0;
}
