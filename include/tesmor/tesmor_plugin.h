/* The binary contract between Tesmor and its plug-ins: the context block the host
   passes to every pmain, and the two functions a plug-in DLL exports.
   Plain C, so that plug-ins can be written in C or C++. */
#ifndef TESMOR_PLUGIN_H
#define TESMOR_PLUGIN_H

#ifdef __cplusplus
#define PLUGIN_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define PLUGIN_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* The C calling convention (arguments on the stack, removed by the caller) on 32-bit Windows. */
#if defined(_WIN32) && !defined(_WIN64)
#define PLUGIN_CALL __cdecl
#else
#define PLUGIN_CALL
#endif

#ifdef _WIN32
#include <windows.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifndef TESMOR_TYPE_INFO
#define TESMOR_TYPE_INFO
/* An identification: three texts in the host's static data (the same record the engine fills). */
typedef struct type_info {
    const char* name;      /* type name, "-- unknown --" when nothing matched */
    const char* extension; /* the extension such files really carry */
    const char* credit;    /* author or rights holder of the format */
} type_info;
#endif

/* The host's identify_file: 0 when done, 1 when the file cannot be opened; flags bit 0 forces the SFX scan. */
typedef int(PLUGIN_CALL* plugin_identify_fn)(const char* path, type_info* out, int flags);

#pragma pack(push, 1)
/* Byte-packed. On 32-bit Windows it is 14 bytes: offsets 0, 1, 2, 6, 10. A 64-bit host
   loads only 64-bit plug-ins, so there the three pointers are 8 bytes wide: 26 bytes,
   offsets 0, 1, 2, 10, 18. */
typedef struct plugin_ctx {
    unsigned char ctx_byte0;     /* always 10 */
    unsigned char ctx_byte1;     /* always 1 */
    char* path;                  /* the host's 260-byte path buffer; empty text before a file is chosen */
    void* window;                /* HWND of the host's main window, owner of the plug-in's dialog */
    plugin_identify_fn identify; /* the host's identify_file */
} plugin_ctx;
#pragma pack(pop)

#define PLUGIN_PATH_SIZE 260

#ifdef __cplusplus
#define PLUGIN_OFFSETOF(f) __builtin_offsetof(plugin_ctx, f)
#else
#include <stddef.h>
#define PLUGIN_OFFSETOF(f) offsetof(plugin_ctx, f)
#endif

PLUGIN_STATIC_ASSERT(PLUGIN_OFFSETOF(ctx_byte0) == 0 && PLUGIN_OFFSETOF(ctx_byte1) == 1 && PLUGIN_OFFSETOF(path) == 2,
                     "plugin_ctx: leading bytes and path");
PLUGIN_STATIC_ASSERT(PLUGIN_OFFSETOF(window) == 2 + sizeof(void*) && PLUGIN_OFFSETOF(identify) == 2 + 2 * sizeof(void*),
                     "plugin_ctx: window and identify follow path without gaps");
PLUGIN_STATIC_ASSERT(sizeof(plugin_ctx) == 2 + 3 * sizeof(void*), "plugin_ctx is byte-packed");
#if defined(_WIN32) && !defined(_WIN64)
PLUGIN_STATIC_ASSERT(sizeof(plugin_ctx) == 14 && PLUGIN_OFFSETOF(window) == 6 && PLUGIN_OFFSETOF(identify) == 10,
                     "plugin_ctx is 14 bytes on 32-bit Windows");
#elif defined(_WIN64)
PLUGIN_STATIC_ASSERT(sizeof(plugin_ctx) == 26 && PLUGIN_OFFSETOF(window) == 10 && PLUGIN_OFFSETOF(identify) == 18,
                     "plugin_ctx is 26 bytes on 64-bit Windows");
#endif

/* The two exports, by these plain names (list them in a .def file so that no build decorates them).
   pmain returns 1 when the plug-in ran: it opened its dialog (whatever happened in it, the
   dialog has closed), or did its work if it has no dialog. It returns 0 when it did not run:
   no file is chosen (plugin_path_chosen has shown its box), or it could not start.
   Tesmor itself ignores the value; it tells a test or another host whether anything ran. */
typedef const char*(PLUGIN_CALL* plugin_name_fn)(void);
typedef int(PLUGIN_CALL* plugin_main_fn)(plugin_ctx* ctx);

/* What a plug-in defines; declared here so that definitions in a C++ file get C linkage. */
const char* PLUGIN_CALL pname(void);
int PLUGIN_CALL pmain(plugin_ctx* ctx);

#ifdef _WIN32
/* The common start of pmain: with no file chosen, an ownerless error box and 0;
   1 when the plug-in may open its dialog. */
static inline int plugin_path_chosen(const plugin_ctx* ctx) {
    if (ctx->path && ctx->path[0] != '\0') return 1;
    MessageBoxA(NULL, "File name is not selected !", "Error !", MB_OK | MB_ICONERROR);
    return 0;
}
#endif

#ifdef __cplusplus
}
#endif

#endif
