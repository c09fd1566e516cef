// Drives a Windows program's windows from another process, as a user would: start it,
// find its windows by caption, read and press controls, answer message boxes, drop
// files, pick pop-up menu items, close it and read the registry it wrote.
// For tests run under wine64 in the same prefix as the program under test; every wait
// polls with a timeout, so a missing window fails the test instead of hanging it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tesmor/tesmor.h"

namespace gui {

// The main window's caption, which it sets when it initialises: the version of the header.
inline constexpr char main_caption[] = " [ Tesmor version " TESMOR_VERSION_STRING " ]";
// Generous: Wine starts a program in well under a second, but CI machines are shared.
inline constexpr int default_timeout_ms = 20000;

// Windows path of the built Tesmor.exe (TESMOR_BIN_DIR through test::native_path).
std::string tesmor_exe();

// A started program. Ending the object kills the program if it is still running, so a
// failed test leaves no window behind for the next one.
class app {
public:
    app() = default;
    app(const app&) = delete;
    app& operator=(const app&) = delete;
    ~app();

    // Starts exe with args (each quoted on the command line) in folder cwd (empty: the
    // driver's own), then waits for its visible top-level window captioned `caption`.
    // Returns false if the program cannot start or the window does not appear in time;
    // caption empty: do not wait for a window.
    bool start(const std::vector<std::string>& args, const std::string& cwd = "",
               const std::string& exe = tesmor_exe(), const std::string& caption = main_caption,
               int timeout_ms = default_timeout_ms);

    // Waits for the window as start does; for a program that shows a box before its window.
    bool wait_window(const std::string& caption = main_caption, int timeout_ms = default_timeout_ms);

    // The window found by start or wait_window.
    HWND window() const { return window_; }
    DWORD pid() const { return info_.dwProcessId; }
    HANDLE process() const { return info_.hProcess; }

    // Waits for the program to end; its exit code, or -1 if it is still running after timeout_ms.
    long wait_exit(int timeout_ms = default_timeout_ms);
    bool running() const;

    // How long to wait for something that must not happen (a message box, a menu): the time
    // from starting the program to its window, at least 300 ms. A loaded machine or an
    // emulator slows that start and a late box alike, so a late box still fails the test.
    int quiet_ms() const;

private:
    PROCESS_INFORMATION info_{};
    HWND window_ = nullptr;
    DWORD started_ = 0;
    int startup_ms_ = 0;
};

// --- windows -------------------------------------------------------------------------

// A visible top-level window of process pid with exactly this caption, or null.
HWND find_window(DWORD pid, const std::string& caption);
// Polls find_window until the window appears; null after timeout_ms.
HWND wait_window(DWORD pid, const std::string& caption, int timeout_ms = default_timeout_ms);
// Polls until window is gone (destroyed or hidden); false after timeout_ms.
bool wait_gone(HWND window, int timeout_ms = default_timeout_ms);

// Text of a window (its caption) or of control id of a dialog.
std::string text(HWND window);
std::string text(HWND dialog, int id);
bool enabled(HWND dialog, int id);
bool checked(HWND dialog, int id);

// Returns once dialog's thread has handled every message sent to it before, or has
// entered a modal loop (a message box, a dialog, a menu) that handles messages.
void sync(HWND dialog);
// Polls until control id of dialog shows expected; false after timeout_ms. For what follows the
// end of the system's file dialog, which handles sent messages while it is taken down, so
// that sync returns before the code after it has run.
bool wait_text(HWND dialog, int id, const std::string& expected, int timeout_ms = default_timeout_ms);

// Clicks push button or check box id (BM_CLICK, as a mouse click does) without waiting
// for what the click starts, then sync. False, with nothing sent, when the control is
// missing or disabled: a user could not click it either.
bool click(HWND dialog, int id);
// Sets a check box by clicking it when it is not already in that state.
bool set_checked(HWND dialog, int id, bool on);
// Sends WM_COMMAND with id as the dialog manager does for keys: 1 for Enter, 2 for Escape.
void command(HWND dialog, int id);
// Asks the window to close, as its close box does (WM_CLOSE), then sync.
void close(HWND window);

// --- message boxes -------------------------------------------------------------------

struct message_box {
    HWND window = nullptr;  // null when none appeared
    std::string caption;
    std::string text;       // the static with identifier 0xFFFF
};

// Waits for a message box of process pid; window null after timeout_ms.
message_box wait_message_box(DWORD pid, int timeout_ms = default_timeout_ms);
// True when no message box of pid is open, now or during the next wait_ms (0: now; for a box
// that may still come, app::quiet_ms).
bool no_message_box(DWORD pid, int wait_ms);
// Presses OK and waits for the box to go.
bool dismiss(const message_box& box);

// --- files and menus -----------------------------------------------------------------

// Drops files on window as Explorer does: a DROPFILES block written into the target
// process and WM_DROPFILES with its address; then sync. The message is sent, not posted as
// Explorer does: sync's own message would overtake a posted one.
bool drop_files(const app& target, HWND window, const std::vector<std::string>& paths);

// Waits for a pop-up menu (class #32768) of process pid; null after timeout_ms.
HWND wait_menu(DWORD pid, int timeout_ms = default_timeout_ms);
// Picks item index (0 is the first) of an open pop-up menu with the keyboard.
void choose_menu_item(HWND menu, int index);
// Closes an open pop-up menu without choosing.
void cancel_menu(HWND menu);
// Clicks button id of target's window, picks item index of the menu it opens and waits for a
// visible top-level window of target captioned with one of captions: that window, or null when
// no menu or no such window appears. On a loaded machine Wine's menu now and then closes on the
// keys posted to it without taking the item; the pick is then made again, three times in all.
HWND pick_menu_window(const app& target, int id, int index, const std::vector<std::string>& captions);

// --- registry (of the prefix the driver and the program share) ------------------------

bool read_dword(HKEY root, const std::string& key, const std::string& name, DWORD* value);
// REG_SZ only.
bool read_string(HKEY root, const std::string& key, const std::string& name, std::string* value);
// name empty: the key's default value.
bool value_exists(HKEY root, const std::string& key, const std::string& name, DWORD* type = nullptr);
bool key_exists(HKEY root, const std::string& key);
bool write_value(HKEY root, const std::string& key, const std::string& name, DWORD type, const void* data, DWORD size);
bool write_dword(HKEY root, const std::string& key, const std::string& name, DWORD value);
bool write_string(HKEY root, const std::string& key, const std::string& name, const std::string& value);
void delete_value(HKEY root, const std::string& key, const std::string& name);
// Deletes key with everything below it; a missing key is no error.
void delete_tree(HKEY root, const std::string& key);

}  // namespace gui
