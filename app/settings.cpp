// Settings in the per-user registry and the Explorer verb.
#include "settings.h"

#include <cstdio>
#include <cstring>

#include "main_window_res.h"
#include "search_url.h"

namespace {

constexpr char product_key[] = "Software\\Tesmor";
// Under HKEY_CURRENT_USER so that no administrator rights are needed; HKEY_CLASSES_ROOT shows it.
constexpr char verb_key[] = "Software\\Classes\\*\\shell\\Scan with Tesmor";
constexpr char verb_command_key[] = "Software\\Classes\\*\\shell\\Scan with Tesmor\\command";

constexpr DWORD shell_extension_default = 0;
constexpr DWORD load_plugins_default = 1;

char search_base_setting[search_base_size];  // empty until read
static_assert(sizeof default_search_base <= search_base_size);

void write_switch(HKEY key, const char* name, DWORD value) {
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

void write_text(HKEY key, const char* name, const char* text) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text) + 1));
}

// Anything but a 4-byte REG_DWORD counts as missing: the default is used and written back.
DWORD read_switch(HKEY key, const char* name, DWORD fallback) {
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value)
        return value;
    write_switch(key, name, fallback);
    return fallback;
}

// A REG_SZ that fits is the setting; anything else leaves the default for this run. Only a
// missing value, or one that is no string at all, is written with the default: a string is
// the user's, kept even when it is too long to use.
void read_search_base(HKEY key) {
    char text[search_base_size + 1];  // the stored string need not carry its NUL
    DWORD type = REG_NONE, size = sizeof text;
    const LONG rc = RegQueryValueExA(key, "SearchURL", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    if (rc == ERROR_SUCCESS && type == REG_SZ) {
        text[size < sizeof text ? size : sizeof text - 1] = '\0';
        if (std::strlen(text) < search_base_size) std::strcpy(search_base_setting, text);
        return;
    }
    const bool string = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
    if (rc == ERROR_FILE_NOT_FOUND || ((rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) && !string))
        write_text(key, "SearchURL", default_search_base);
}

bool checked(HWND window, int id) { return IsDlgButtonChecked(window, id) == BST_CHECKED; }

void check(HWND window, int id, DWORD value) { CheckDlgButton(window, id, value ? BST_CHECKED : BST_UNCHECKED); }

// The command runs this executable, both paths quoted so that spaces in either work.
void register_verb() {
    char exe[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    if (n == 0 || n >= sizeof exe) return;
    char command[sizeof exe + 8];
    std::snprintf(command, sizeof command, "\"%s\" \"%%1\"", exe);
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, verb_command_key, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    write_text(key, nullptr, command);
    RegCloseKey(key);
}

// Also removes a machine-wide verb left by older versions; without rights that fails, which is fine.
void remove_verb() {
    const HKEY roots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
    for (HKEY root : roots) {
        RegDeleteKeyA(root, verb_command_key);
        RegDeleteKeyA(root, verb_key);
    }
}

}  // namespace

int load_settings(HWND window) {
    HKEY key;
    DWORD shell_extension = shell_extension_default, load_plugins = load_plugins_default;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, product_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        shell_extension = read_switch(key, "ShellExtension", shell_extension_default);
        load_plugins = read_switch(key, "LoadPlugins", load_plugins_default);
        read_search_base(key);
        RegCloseKey(key);
    }
    check(window, IDC_SHELL_EXTENSION, shell_extension);
    check(window, IDC_LOAD_PLUGINS, load_plugins);
    return load_plugins != 0;
}

void store_settings(HWND window) {
    const bool shell_extension = checked(window, IDC_SHELL_EXTENSION);
    if (shell_extension)
        register_verb();
    else
        remove_verb();
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, product_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    write_switch(key, "ShellExtension", shell_extension ? 1 : 0);
    write_switch(key, "LoadPlugins", checked(window, IDC_LOAD_PLUGINS) ? 1 : 0);
    RegCloseKey(key);
}

const char* search_base() { return search_base_setting[0] ? search_base_setting : default_search_base; }
