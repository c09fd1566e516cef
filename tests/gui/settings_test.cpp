// Settings and the Explorer verb, checked in the registry of the test's own prefix:
// first run, values of the wrong type, switches stored at close, the verb written and
// removed, and the verb's command run the way Explorer runs it.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gui_test.h"

using namespace gui_test;

namespace {

class Settings : public settings_guard {};

DWORD stored(const char* name) {
    DWORD value = 0xFFFFFFFF;
    EXPECT_TRUE(gui::read_dword(HKEY_CURRENT_USER, settings_key, name, &value)) << name << " is not a 4-byte DWORD";
    return value;
}

// Starts the program, applies change to the open window, closes it.
template <typename F>
void run_once(F change, const std::string& exe = gui::tesmor_exe()) {
    gui::app app;
    ASSERT_TRUE(app.start({}, "", exe));
    change(app.window());
    close_and_expect_exit(app);
}

// The command the verb must hold for a program at exe.
std::string verb_for(const std::string& exe) {
    std::string command(1, '"');
    return command.append(exe).append("\" \"%1\"");
}

std::string verb_command() {
    std::string command;
    gui::read_string(HKEY_CURRENT_USER, verb_command_key, "", &command);
    return command;
}

}  // namespace

TEST_F(Settings, FirstRunWritesTheDefaultsAtStart) {
    gui::delete_tree(HKEY_CURRENT_USER, settings_key);
    gui::app app;
    ASSERT_TRUE(app.start({}));
    // Written while the window initialises, before any close.
    EXPECT_EQ(stored("ShellExtension"), 0u);
    EXPECT_EQ(stored("LoadPlugins"), 1u);
    std::string url;
    EXPECT_TRUE(gui::read_string(HKEY_CURRENT_USER, settings_key, "SearchURL", &url));
    EXPECT_EQ(url, "https://www.google.com");
    EXPECT_FALSE(gui::checked(app.window(), shell_extension));
    EXPECT_TRUE(gui::checked(app.window(), load_plugins));
    close_and_expect_exit(app);
    EXPECT_FALSE(gui::key_exists(HKEY_CURRENT_USER, verb_key));
}

// Only a 4-byte REG_DWORD is read; anything else is missing, and its default is written back.
TEST_F(Settings, ValuesOfAnotherTypeOrSizeCountAsMissing) {
    const unsigned char eight[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    const unsigned short two = 0;
    ASSERT_TRUE(gui::write_string(HKEY_CURRENT_USER, settings_key, "ShellExtension", "1"));
    ASSERT_TRUE(gui::write_value(HKEY_CURRENT_USER, settings_key, "LoadPlugins", REG_BINARY, eight, sizeof eight));
    ASSERT_TRUE(gui::write_value(HKEY_CURRENT_USER, settings_key, "SearchURL", REG_DWORD, eight, 4));
    {
        gui::app app;
        ASSERT_TRUE(app.start({}));
        EXPECT_FALSE(gui::checked(app.window(), shell_extension));
        EXPECT_TRUE(gui::checked(app.window(), load_plugins));
        EXPECT_EQ(stored("ShellExtension"), 0u);
        EXPECT_EQ(stored("LoadPlugins"), 1u);
        std::string url;
        EXPECT_TRUE(gui::read_string(HKEY_CURRENT_USER, settings_key, "SearchURL", &url));
        EXPECT_EQ(url, "https://www.google.com");
        close_and_expect_exit(app);
    }
    // A REG_DWORD of the wrong size is not a switch either.
    ASSERT_TRUE(gui::write_value(HKEY_CURRENT_USER, settings_key, "LoadPlugins", REG_DWORD, &two, sizeof two));
    run_once([](HWND w) { EXPECT_TRUE(gui::checked(w, load_plugins)); });
    EXPECT_EQ(stored("LoadPlugins"), 1u);
}

TEST_F(Settings, AnyNonZeroValueIsSetAndIsStoredAsOne) {
    ASSERT_TRUE(gui::write_dword(HKEY_CURRENT_USER, settings_key, "ShellExtension", 7));
    ASSERT_TRUE(gui::write_dword(HKEY_CURRENT_USER, settings_key, "LoadPlugins", 0x100));
    run_once([](HWND w) {
        EXPECT_TRUE(gui::checked(w, shell_extension));
        EXPECT_TRUE(gui::checked(w, load_plugins));
    });
    EXPECT_EQ(stored("ShellExtension"), 1u);
    EXPECT_EQ(stored("LoadPlugins"), 1u);
}

TEST_F(Settings, LoadPluginsIsStoredAtCloseAndReadAtTheNextStart) {
    ASSERT_TRUE(gui::write_dword(HKEY_CURRENT_USER, settings_key, "LoadPlugins", 1));
    run_once([](HWND w) {
        ASSERT_TRUE(gui::set_checked(w, load_plugins, false));
        EXPECT_EQ(stored("LoadPlugins"), 1u) << "nothing is stored before the close";
    });
    EXPECT_EQ(stored("LoadPlugins"), 0u);
    run_once([](HWND w) {
        EXPECT_FALSE(gui::checked(w, load_plugins));
        ASSERT_TRUE(gui::set_checked(w, load_plugins, true));
    });
    EXPECT_EQ(stored("LoadPlugins"), 1u);
}

TEST_F(Settings, ShellVerbIsRegisteredPerUserAndRemovedWithMachineWideLeftovers) {
    ASSERT_TRUE(gui::write_dword(HKEY_CURRENT_USER, settings_key, "ShellExtension", 0));
    gui::delete_tree(HKEY_CURRENT_USER, verb_key);

    run_once([](HWND w) {
        ASSERT_TRUE(gui::set_checked(w, shell_extension, true));
        EXPECT_FALSE(gui::key_exists(HKEY_CURRENT_USER, verb_key)) << "the verb is written at close";
    });
    EXPECT_EQ(stored("ShellExtension"), 1u);
    EXPECT_EQ(verb_command(), verb_for(gui::tesmor_exe()));

    // A verb that an older version registered machine-wide goes too.
    const std::string machine_key = "Software\\Classes\\*\\shell\\Scan with Tesmor";
    ASSERT_TRUE(gui::write_string(HKEY_LOCAL_MACHINE, machine_key + "\\command", "", "\"C:\\old\\Tesmor.exe\" \"%1\""));
    run_once([](HWND w) {
        EXPECT_TRUE(gui::checked(w, shell_extension));
        ASSERT_TRUE(gui::set_checked(w, shell_extension, false));
    });
    EXPECT_EQ(stored("ShellExtension"), 0u);
    EXPECT_FALSE(gui::key_exists(HKEY_CURRENT_USER, verb_key));
    EXPECT_FALSE(gui::key_exists(HKEY_LOCAL_MACHINE, machine_key));

    // Closing again with the box unchecked finds nothing to remove and does no harm.
    run_once([](HWND w) { EXPECT_FALSE(gui::checked(w, shell_extension)); });
    EXPECT_EQ(stored("ShellExtension"), 0u);
    EXPECT_FALSE(gui::key_exists(HKEY_CURRENT_USER, verb_key));
}

// The verb registered by a copy in a folder with spaces, run as Explorer runs it on a
// file whose path has spaces: %1 replaced, the command line handed to CreateProcess.
TEST_F(Settings, VerbCommandWorksWithSpacesInBothPaths) {
    const std::string zip = fixture("zip.zip");
    ASSERT_FALSE(zip.empty());
    const std::filesystem::path folder = std::filesystem::path(test::temp_dir()) / "Program Files Copy";
    std::filesystem::create_directories(folder);
    const std::string exe = (folder / "Tesmor.exe").string();
    std::filesystem::copy_file(gui::tesmor_exe(), exe, std::filesystem::copy_options::overwrite_existing);
    const std::string file = copy_to_temp(zip, "my archive with spaces.zip");

    run_once([](HWND w) { ASSERT_TRUE(gui::set_checked(w, shell_extension, true)); }, exe);
    std::string command = verb_command();
    ASSERT_EQ(command, verb_for(exe));
    command.replace(command.find("%1"), 2, file);

    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    const HWND w = gui::wait_window(info.dwProcessId, gui::main_caption);
    EXPECT_TRUE(w);
    if (w) {
        EXPECT_EQ(gui::text(w, path_field), file);
        EXPECT_EQ(gui::text(w, type_field), "ZIP");
        ASSERT_TRUE(gui::set_checked(w, shell_extension, false));
        gui::close(w);
    }
    EXPECT_EQ(WaitForSingleObject(info.hProcess, gui::default_timeout_ms), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    EXPECT_FALSE(gui::key_exists(HKEY_CURRENT_USER, verb_key));
}
