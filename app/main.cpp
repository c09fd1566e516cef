// Start-up: the path argument, the program's folder, and the main window.
#include <cstring>

#include "main_window.h"
#include "main_window_res.h"

int main(int argc, char** argv) {
    main_start start{};
    start.instance = GetModuleHandleA(nullptr);
    // A longer path is refused, never cut: a cut path names another file.
    if (argc > 1) {
        if (std::strlen(argv[1]) < path_size)
            std::strcpy(start.path, argv[1]);
        else
            start.path_too_long = true;
    }

    const DWORD n = GetModuleFileNameA(nullptr, start.program_dir, path_size);
    char* slash = n > 0 && n < path_size ? std::strrchr(start.program_dir, '\\') : nullptr;
    if (slash)
        slash[1] = '\0';
    else
        start.program_dir[0] = '\0';

    DialogBoxParamA(start.instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, main_dialog_proc, reinterpret_cast<LPARAM>(&start));
    return 0;
}
