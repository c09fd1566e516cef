// Shared parts of the main window's GUI tests.
#include "gui_test.h"

#include <filesystem>

namespace gui_test {

std::string fixture(const std::string& name) {
    const std::string path = test::native_path(std::string(TESMOR_FIXTURES) + "/" + name);
    return std::filesystem::exists(path) ? path : std::string();
}

std::string copy_to_temp(const std::string& from, const std::string& name) {
    return test::write_file(name, test::read_file(from));
}

void settings_guard::SetUp() {
    shell_extension_.present = gui::read_dword(HKEY_CURRENT_USER, settings_key, "ShellExtension", &shell_extension_.value);
    load_plugins_.present = gui::read_dword(HKEY_CURRENT_USER, settings_key, "LoadPlugins", &load_plugins_.value);
    search_url_present_ = gui::read_string(HKEY_CURRENT_USER, settings_key, "SearchURL", &search_url_);
    verb_present_ = gui::read_string(HKEY_CURRENT_USER, verb_command_key, "", &verb_command_);
}

void settings_guard::TearDown() {
    const auto put_back = [](const char* name, const saved_dword& saved) {
        if (saved.present)
            gui::write_dword(HKEY_CURRENT_USER, settings_key, name, saved.value);
        else
            gui::delete_value(HKEY_CURRENT_USER, settings_key, name);
    };
    put_back("ShellExtension", shell_extension_);
    put_back("LoadPlugins", load_plugins_);
    if (search_url_present_)
        gui::write_string(HKEY_CURRENT_USER, settings_key, "SearchURL", search_url_);
    else
        gui::delete_value(HKEY_CURRENT_USER, settings_key, "SearchURL");
    gui::delete_tree(HKEY_CURRENT_USER, verb_key);
    if (verb_present_) gui::write_string(HKEY_CURRENT_USER, verb_command_key, "", verb_command_);
}

void close_and_expect_exit(gui::app& app) {
    gui::close(app.window());
    EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace gui_test
