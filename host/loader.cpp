// Loading, menu and dispatch of plug-in libraries.
#include "loader.h"

#include <cstdio>
#include <cstring>

#include "lib/plugin_identify.h"
#include "ignore_list.h"

namespace {

struct plugin_slot {
    HMODULE module;
    plugin_name_fn pname;
    plugin_main_fn pmain;
};

plugin_ctx context{10, 1, nullptr, nullptr, identify_file};
plugin_slot slots[plugin_slots];
int loaded;
HMENU plugin_menu;
ignore_table ignore_hashes;
// pmain calls under way. A plug-in's ownerless error box leaves the main window usable,
// so the window can be closed while that plug-in's code is still on the stack: its
// library must then be freed only once the call has returned.
int running;
bool closing;

// dst = a + b within MAX_PATH bytes; false, and nothing usable, when it does not fit.
bool join(char* dst, const char* a, const char* b) {
    const std::size_t la = std::strlen(a), lb = std::strlen(b);
    if (la + lb >= MAX_PATH) return false;
    std::memcpy(dst, a, la);
    std::memcpy(dst + la, b, lb + 1);
    return true;
}

// The list beside the plug-ins, not in the current directory: started from the shell verb,
// that is the scanned file's folder.
void load_ignore_list(const char* program_dir) {
    ignore_hashes.fill(0);
    char path[MAX_PATH];
    if (!join(path, program_dir, "plugins\\ignore.lst")) return;
    std::FILE* f = std::fopen(path, "r");
    if (!f) return;
    read_ignore_list(f, ignore_hashes);
    std::fclose(f);
}

void load_plugin(const char* path) {
    HMODULE module = LoadLibraryA(path);
    if (!module) return;
    auto pname = reinterpret_cast<plugin_name_fn>(reinterpret_cast<void*>(GetProcAddress(module, "pname")));
    auto pmain = reinterpret_cast<plugin_main_fn>(reinterpret_cast<void*>(GetProcAddress(module, "pmain")));
    if (!pname || !pmain) {
        FreeLibrary(module);
        return;
    }
    const char* name = pname();
    InsertMenuA(plugin_menu, static_cast<UINT>(-1), MF_BYPOSITION | MF_STRING, plugin_first_command + loaded,
                name ? name : "");
    slots[loaded++] = {module, pname, pmain};
}

void load_plugins(const char* program_dir) {
    char folder[MAX_PATH], pattern[MAX_PATH], path[MAX_PATH];
    if (!join(folder, program_dir, "plugins\\") || !join(pattern, folder, "*.dll")) return;
    WIN32_FIND_DATAA entry;
    HANDLE listing = FindFirstFileA(pattern, &entry);
    if (listing == INVALID_HANDLE_VALUE) return;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (is_ignored(ignore_hashes, name_hash(entry.cFileName))) continue;
        if (join(path, folder, entry.cFileName)) load_plugin(path);
    } while (loaded < plugin_slots && FindNextFileA(listing, &entry));
    FindClose(listing);
}

}  // namespace

void init_plugin_context(char* path, HWND window) {
    context.path = path;
    context.window = window;
}

void load_all_plugins(const char* program_dir) {
    plugin_menu = CreatePopupMenu();
    if (!plugin_menu) return;
    load_ignore_list(program_dir);
    load_plugins(program_dir);
}

void show_plugin_menu(HWND window, HWND button) {
    RECT r;
    if (!plugin_menu || !GetWindowRect(button, &r)) return;
    TrackPopupMenu(plugin_menu, TPM_LEFTALIGN | TPM_LEFTBUTTON, r.right, r.top, 0, window, nullptr);
}

bool run_plugin(int command) {
    const int slot = command - plugin_first_command;
    if (closing || slot < 0 || slot >= loaded) return false;
    ++running;
    slots[slot].pmain(&context);
    if (--running == 0 && closing) unload_all_plugins();
    return true;
}

void unload_all_plugins() {
    closing = true;
    if (running > 0) return;
    while (loaded > 0) FreeLibrary(slots[--loaded].module);
    if (plugin_menu) DestroyMenu(plugin_menu);
    plugin_menu = nullptr;
}

int plugin_count() { return loaded; }
