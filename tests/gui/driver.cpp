// The GUI test driver: polling waits over EnumWindows, control messages, a DROPFILES
// block written into the target, and plain registry calls.
#include "driver.h"

#include <shlobj.h>

#include <cstring>

#include "tests/support.h"

namespace gui {

namespace {

constexpr int poll_ms = 20;

template <typename F>
bool poll(int timeout_ms, F ready) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (ready()) return true;
        if (static_cast<int>(GetTickCount() - start) >= timeout_ms) return false;
        Sleep(poll_ms);
    }
}

std::string class_name(HWND window) {
    char name[64] = "";
    GetClassNameA(window, name, sizeof name);
    return name;
}

struct search {
    DWORD pid;
    bool (*match)(HWND window, const search& s);
    std::string caption;
    HWND found;
};

BOOL CALLBACK search_window(HWND window, LPARAM param) {
    auto* s = reinterpret_cast<search*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != s->pid || !IsWindowVisible(window) || !s->match(window, *s)) return TRUE;
    s->found = window;
    return FALSE;
}

HWND find(DWORD pid, bool (*match)(HWND, const search&), const std::string& caption = "") {
    search s{pid, match, caption, nullptr};
    EnumWindows(search_window, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

bool caption_matches(HWND window, const search& s) { return text(window) == s.caption; }

// Message boxes are dialogs whose text is the static with identifier 0xFFFF.
bool is_message_box(HWND window, const search&) {
    return class_name(window) == "#32770" && GetDlgItem(window, 0xFFFF) != nullptr;
}

bool is_menu(HWND window, const search&) { return class_name(window) == "#32768"; }

std::string quote(const std::string& arg) {
    std::string quoted(1, '"');
    quoted.append(arg).push_back('"');
    return quoted;
}

}  // namespace

std::string tesmor_exe() { return test::native_path(std::string(TESMOR_BIN_DIR) + "/Tesmor.exe"); }

app::~app() {
    if (running()) {
        TerminateProcess(info_.hProcess, 1);
        WaitForSingleObject(info_.hProcess, 5000);
    }
    if (info_.hProcess) CloseHandle(info_.hProcess);
    if (info_.hThread) CloseHandle(info_.hThread);
}

bool app::start(const std::vector<std::string>& args, const std::string& cwd, const std::string& exe,
                const std::string& caption, int timeout_ms) {
    std::string line = quote(exe);
    for (const std::string& a : args) line.append(" ").append(quote(a));
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    started_ = GetTickCount();
    if (!CreateProcessA(exe.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &startup, &info_))
        return false;
    return caption.empty() || wait_window(caption, timeout_ms);
}

bool app::wait_window(const std::string& caption, int timeout_ms) {
    window_ = gui::wait_window(info_.dwProcessId, caption, timeout_ms);
    if (window_ && startup_ms_ == 0) startup_ms_ = static_cast<int>(GetTickCount() - started_);
    return window_ != nullptr;
}

long app::wait_exit(int timeout_ms) {
    if (!info_.hProcess || WaitForSingleObject(info_.hProcess, timeout_ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return static_cast<long>(code);
}

bool app::running() const { return info_.hProcess && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }

int app::quiet_ms() const { return startup_ms_ > 300 ? startup_ms_ : 300; }

HWND find_window(DWORD pid, const std::string& caption) { return find(pid, caption_matches, caption); }

HWND wait_window(DWORD pid, const std::string& caption, int timeout_ms) {
    HWND found = nullptr;
    poll(timeout_ms, [&] { return (found = find_window(pid, caption)) != nullptr; });
    return found;
}

bool wait_gone(HWND window, int timeout_ms) {
    return poll(timeout_ms, [&] { return !IsWindow(window) || !IsWindowVisible(window); });
}

std::string text(HWND window) {
    char buffer[4096] = "";
    // WM_GETTEXT, unlike GetWindowText, reads controls of other processes too.
    SendMessageTimeoutA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer), SMTO_NORMAL, 5000,
                        nullptr);
    return buffer;
}

std::string text(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control ? text(control) : std::string();
}

bool enabled(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control && IsWindowEnabled(control);
}

bool checked(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    DWORD_PTR state = 0;
    return control && SendMessageTimeoutA(control, BM_GETCHECK, 0, 0, SMTO_NORMAL, 5000, &state) &&
           state == BST_CHECKED;
}

void sync(HWND dialog) {
    // Sent messages are handled in order, and modal loops handle them too.
    SendMessageTimeoutA(dialog, WM_NULL, 0, 0, SMTO_NORMAL, default_timeout_ms, nullptr);
}

bool wait_text(HWND dialog, int id, const std::string& expected, int timeout_ms) {
    return poll(timeout_ms, [&] { return text(dialog, id) == expected; });
}

bool click(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    if (!control || !IsWindowEnabled(control)) return false;
    // Not SendMessage: a click that opens a modal box would keep us waiting until it closes.
    SendNotifyMessageA(control, BM_CLICK, 0, 0);
    sync(dialog);
    return true;
}

bool set_checked(HWND dialog, int id, bool on) {
    if (checked(dialog, id) == on) return true;
    return click(dialog, id) && checked(dialog, id) == on;
}

void command(HWND dialog, int id) {
    SendNotifyMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    sync(dialog);
}

void close(HWND window) {
    SendNotifyMessageA(window, WM_CLOSE, 0, 0);
    sync(window);
}

message_box wait_message_box(DWORD pid, int timeout_ms) {
    message_box box;
    poll(timeout_ms, [&] { return (box.window = find(pid, is_message_box)) != nullptr; });
    if (box.window) {
        box.caption = text(box.window);
        box.text = text(box.window, 0xFFFF);
    }
    return box;
}

bool no_message_box(DWORD pid, int wait_ms) {
    return !poll(wait_ms, [&] { return find(pid, is_message_box) != nullptr; });
}

bool dismiss(const message_box& box) {
    if (!box.window) return false;
    SendNotifyMessageA(box.window, WM_COMMAND, IDOK, 0);
    return wait_gone(box.window);
}

bool drop_files(const app& target, HWND window, const std::vector<std::string>& paths) {
    std::vector<char> block(sizeof(DROPFILES));
    auto* header = reinterpret_cast<DROPFILES*>(block.data());
    header->pFiles = sizeof(DROPFILES);
    header->fWide = FALSE;
    for (const std::string& p : paths) block.insert(block.end(), p.c_str(), p.c_str() + p.size() + 1);
    block.push_back('\0');
    void* remote = VirtualAllocEx(target.process(), nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!remote) return false;
    if (!WriteProcessMemory(target.process(), remote, block.data(), block.size(), nullptr)) return false;
    if (!SendNotifyMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0)) return false;
    sync(window);
    return true;
}

HWND wait_menu(DWORD pid, int timeout_ms) {
    HWND menu = nullptr;
    poll(timeout_ms, [&] { return (menu = find(pid, is_menu)) != nullptr; });
    return menu;
}

void choose_menu_item(HWND menu, int index) {
    // The first VK_DOWN selects the first item.
    for (int i = 0; i <= index; ++i) PostMessageA(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageA(menu, WM_CHAR, '\r', 0);
}

void cancel_menu(HWND menu) { PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0); }

HWND pick_menu_window(const app& target, int id, int index, const std::vector<std::string>& captions) {
    HWND found = nullptr;
    for (int attempt = 0; attempt < 3 && !found; ++attempt) {
        if (!click(target.window(), id)) return nullptr;
        const HWND menu = wait_menu(target.pid());
        if (!menu) return nullptr;
        choose_menu_item(menu, index);
        // The menu window goes before its command reaches the window; a click before that
        // would find this menu again.
        if (!wait_gone(menu)) return nullptr;
        // A plug-in's first dialog can take seconds under an emulator (its DLL's first calls
        // load more of Wine): a slow window is waited for, and only a missing one picked again.
        poll(default_timeout_ms, [&] {
            for (const std::string& c : captions)
                if ((found = find_window(target.pid(), c)) != nullptr) return true;
            return false;
        });
    }
    return found;
}

bool read_dword(HKEY root, const std::string& key, const std::string& name, DWORD* value) {
    DWORD type = 0, size = sizeof *value;
    return RegGetValueA(root, key.c_str(), name.c_str(), RRF_RT_ANY, &type, value, &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof *value;
}

bool read_string(HKEY root, const std::string& key, const std::string& name, std::string* value) {
    const char* value_name = name.empty() ? nullptr : name.c_str();
    const DWORD flags = RRF_RT_ANY | RRF_NOEXPAND;
    DWORD type = 0, size = 0;
    if (RegGetValueA(root, key.c_str(), value_name, flags, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    std::string buffer(size, '\0');
    if (RegGetValueA(root, key.c_str(), value_name, flags, &type, buffer.data(), &size) != ERROR_SUCCESS) return false;
    *value = buffer.substr(0, strnlen(buffer.data(), size));
    return true;
}

bool value_exists(HKEY root, const std::string& key, const std::string& name, DWORD* type) {
    DWORD t = 0;
    const bool found = RegGetValueA(root, key.c_str(), name.empty() ? nullptr : name.c_str(),
                                    RRF_RT_ANY | RRF_NOEXPAND, &t, nullptr, nullptr) == ERROR_SUCCESS;
    if (type) *type = t;
    return found;
}

bool key_exists(HKEY root, const std::string& key) {
    HKEY k;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

bool write_value(HKEY root, const std::string& key, const std::string& name, DWORD type, const void* data,
                 DWORD size) {
    HKEY k;
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExA(k, name.empty() ? nullptr : name.c_str(), 0, type,
                                   static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

bool write_dword(HKEY root, const std::string& key, const std::string& name, DWORD value) {
    return write_value(root, key, name, REG_DWORD, &value, sizeof value);
}

bool write_string(HKEY root, const std::string& key, const std::string& name, const std::string& value) {
    return write_value(root, key, name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

void delete_value(HKEY root, const std::string& key, const std::string& name) {
    HKEY k;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return;
    RegDeleteValueA(k, name.c_str());
    RegCloseKey(k);
}

void delete_tree(HKEY root, const std::string& key) { RegDeleteTreeA(root, key.c_str()); }

}  // namespace gui
