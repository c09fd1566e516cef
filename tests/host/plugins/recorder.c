/* A plug-in written from tesmor_plugin.h alone, as someone outside the project would write one:
   each pmain writes what the context holds, and what identify says of the path, to
   record.txt beside the library. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "tesmor/tesmor_plugin.h"

static char record[MAX_PATH];

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        DWORD n = GetModuleFileNameA(module, record, sizeof record);
        char* slash = strrchr(record, '\\');
        if (n == 0 || n >= sizeof record || !slash || strlen(record) + 12 > sizeof record) {
            record[0] = '\0';
            return TRUE;
        }
        strcpy(slash + 1, "record.txt");
    }
    return TRUE;
}

const char* PLUGIN_CALL pname(void) { return "Context recorder"; }

int PLUGIN_CALL pmain(plugin_ctx* ctx) {
    type_info info = {0, 0, 0};
    int rc;
    FILE* f;
    if (!plugin_path_chosen(ctx)) return 0;
    rc = ctx->identify(ctx->path, &info, 0);
    f = record[0] ? fopen(record, "w") : NULL;
    if (!f) return 0;
    fprintf(f, "bytes %u %u\n", ctx->ctx_byte0, ctx->ctx_byte1);
    fprintf(f, "path %s\n", ctx->path);
    fprintf(f, "window %llx\n", (unsigned long long)(UINT_PTR)ctx->window);
    fprintf(f, "identify %d %s\n", rc, rc == 0 && info.name ? info.name : "");
    fclose(f);
    return 1;
}
