// What the GUI tests of the main window share: control identifiers, real archives,
// and a snapshot of the settings so that every test leaves them as it found them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "driver.h"
#include "tests/support.h"

namespace gui_test {

// Controls of dialog 100.
enum control : int {
    browse = 1001,
    rescan = 1002,
    google = 1003,
    about = 1004,
    close_button = 1005,
    plugins = 1006,
    path_field = 1007,
    type_field = 1008,
    extension_field = 1009,
    credit_field = 1010,
    db_size = 1011,
    db_date = 1012,
    shell_extension = 1013,
    force_sfx = 1014,
    load_plugins = 1015,
};

inline constexpr char settings_key[] = "Software\\Tesmor";
inline constexpr char verb_key[] = "Software\\Classes\\*\\shell\\Scan with Tesmor";
inline constexpr char verb_command_key[] = "Software\\Classes\\*\\shell\\Scan with Tesmor\\command";
inline constexpr char error_caption[] = " [ Tesmor version " TESMOR_VERSION_STRING " ] - Error!";

// A real archive made by tests/fixtures/make-fixtures, as a Windows path; empty when its tool was missing.
std::string fixture(const std::string& name);

// A copy of a fixture (or of any file) in the test's own folder.
std::string copy_to_temp(const std::string& from, const std::string& name);

// Settings and verb as they were, put back at the end of each test.
class settings_guard : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    struct saved_dword {
        bool present = false;
        DWORD value = 0;
    };
    saved_dword shell_extension_, load_plugins_;
    bool search_url_present_ = false;
    std::string search_url_;
    bool verb_present_ = false;
    std::string verb_command_;
};

// Closes the window and expects the process to end with code 0.
void close_and_expect_exit(gui::app& app);

}  // namespace gui_test
