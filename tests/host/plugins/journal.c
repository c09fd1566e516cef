/* A plug-in for the loader's tests. Its menu text is its own file name, so one build copied
   under many names tells them apart; loading, freeing and each pmain are appended to
   journal.txt beside it. Built three ways: with both exports, without pmain, without pname. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "tesmor/tesmor_plugin.h"

static char file_name[MAX_PATH];
static char journal[MAX_PATH];

static void note(const char* what) {
    FILE* f = fopen(journal, "a");
    if (!f) return;
    fprintf(f, "%s %s\n", what, file_name);
    fclose(f);
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        char path[MAX_PATH];
        DWORD n = GetModuleFileNameA(module, path, sizeof path);
        char* slash = strrchr(path, '\\');
        if (n == 0 || n >= sizeof path || !slash) return TRUE;
        snprintf(file_name, sizeof file_name, "%s", slash + 1);
        slash[1] = '\0';
        snprintf(journal, sizeof journal, "%sjournal.txt", path);
        note("load");
    } else if (reason == DLL_PROCESS_DETACH) {
        note("free");
    }
    return TRUE;
}

#ifndef NO_PNAME
const char* PLUGIN_CALL pname(void) { return file_name; }
#endif

#ifndef NO_PMAIN
int PLUGIN_CALL pmain(plugin_ctx* ctx) {
    if (!plugin_path_chosen(ctx)) return 0;
    note("run");
    return 1;
}
#endif
