// The plug-in loader of the main window: loading from the "plugins" folder beside the
// program, the pop-up menu behind the "»" button, dispatch to pmain, unloading at close.
#pragma once

#include <windows.h>

#include "tesmor/tesmor_plugin.h"

inline constexpr int plugin_slots = 64;
// Menu command of slot i is plugin_first_command + i: out of reach of Enter (1) and Escape (2).
inline constexpr int plugin_first_command = 40001;
inline constexpr int plugin_last_command = plugin_first_command + plugin_slots - 1;

// Fills the context every pmain receives: the live path buffer (260 bytes) and the main window.
void init_plugin_context(char* path, HWND window);

// Creates the menu, reads program_dir + "plugins\ignore.lst" and loads program_dir + "plugins\*.dll"
// (program_dir ends in a backslash). Nothing is reported: a library that cannot serve is skipped.
void load_all_plugins(const char* program_dir);

// Shows the menu with its top-left corner at the button's top-right corner; nothing when not loaded.
void show_plugin_menu(HWND window, HWND button);

// Runs the plug-in of a menu command; false when command belongs to no loaded plug-in
// or the plug-ins are being unloaded.
bool run_plugin(int command);

// Frees the libraries from the last loaded to the first, then destroys the menu; no plug-in
// runs after it. Called while a pmain is under way, it waits until that call returns.
void unload_all_plugins();

// Plug-ins loaded so far (0 to 64).
int plugin_count();
