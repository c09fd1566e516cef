// The "Google" button end to end: a stand-in browser registered for http and https in
// the test prefix records the address the shell was asked to open.
#include <windows.h>

#include <fstream>
#include <string>

#include "gui_test.h"

using namespace gui_test;

namespace {

const char* const protocols[] = {"http", "https"};

class GoogleButton : public settings_guard {
protected:
    void SetUp() override {
        settings_guard::SetUp();
        std::string recorder(1, '"');
        recorder.append(test::native_path(URL_RECORDER)).append("\" \"%1\"");
        for (int i = 0; i < 2; ++i) {
            saved_[i].key = std::string("Software\\Classes\\").append(protocols[i]).append("\\shell\\open\\command");
            saved_[i].present = gui::read_string(HKEY_LOCAL_MACHINE, saved_[i].key, "", &saved_[i].handler);
            ASSERT_TRUE(gui::write_string(HKEY_LOCAL_MACHINE, saved_[i].key, "", recorder));
        }
        log_ = test::temp_dir() + "\\urls.log";
        std::remove(log_.c_str());
        SetEnvironmentVariableA("TESMOR_URL_LOG", log_.c_str());
    }
    void TearDown() override {
        for (int i = 0; i < 2; ++i) {
            if (saved_[i].present)
                gui::write_string(HKEY_LOCAL_MACHINE, saved_[i].key, "", saved_[i].handler);
            else
                gui::delete_value(HKEY_LOCAL_MACHINE, saved_[i].key, "");
        }
        SetEnvironmentVariableA("TESMOR_URL_LOG", nullptr);
        settings_guard::TearDown();
    }

    // Starts the program on file with SearchURL set to base, clicks Google and returns
    // the address the stand-in browser received (empty if none came). Where the shell may run
    // nothing (may_stay_closed), the wait is twice the program's start-up: the click has been
    // handled, so a browser started by it writes within about one start-up of its own.
    std::string search(const std::string& file, const std::string& base, bool may_stay_closed = false) {
        EXPECT_TRUE(gui::write_string(HKEY_CURRENT_USER, settings_key, "SearchURL", base));
        std::remove(log_.c_str());
        gui::app app;
        if (!app.start({file})) return "no window";
        EXPECT_TRUE(gui::click(app.window(), google));
        const int wait_ms = may_stay_closed ? 2 * app.quiet_ms() : gui::default_timeout_ms;
        std::string line;
        for (int waited = 0; waited < wait_ms && line.empty(); waited += 50) {
            std::ifstream in(log_);
            std::getline(in, line);
            if (line.empty()) Sleep(50);
        }
        EXPECT_TRUE(gui::no_message_box(app.pid(), 0));
        close_and_expect_exit(app);
        return line;
    }

    // The handlers the prefix had, put back after the test.
    struct saved {
        bool present = false;
        std::string key, handler;
    } saved_[2];
    std::string log_;
};

}  // namespace

TEST_F(GoogleButton, OpensTheSearchForTheTypePercentEncoded) {
    const std::string gz = fixture("numbers.txt.gz"), zip = fixture("zip.zip");
    if (gz.empty() || zip.empty()) GTEST_SKIP() << "fixtures missing";
    EXPECT_EQ(search(gz, "https://search.example.org/"),
              "https://search.example.org/search?q=archiver%20GZIP%20%28GNU%20ZIP%29");
    EXPECT_EQ(search(zip, "http://intranet.example/find"), "http://intranet.example/find/search?q=archiver%20ZIP");
    // Not an http or https address: the default is used, and the setting is left alone.
    EXPECT_EQ(search(zip, "file:///C:/evil.exe"), "https://www.google.com/search?q=archiver%20ZIP");
    std::string url;
    EXPECT_TRUE(gui::read_string(HKEY_CURRENT_USER, settings_key, "SearchURL", &url));
    EXPECT_EQ(url, "file:///C:/evil.exe");
}

// A SearchURL is the user's: a long one is used as it is, one too long to use (or of another
// scheme, above) gives the default for the run, and neither is rewritten.
TEST_F(GoogleButton, LongSearchUrlsAreKept) {
    const std::string zip = fixture("zip.zip");
    ASSERT_FALSE(zip.empty());
    const std::string host = "https://search.example.org/";
    const std::string fallback = "https://www.google.com/search?q=archiver%20ZIP";
    // Wine's shell runs no command line over about 1 000 characters, so the longest setting
    // used shows only in that the default is not opened in its place.
    const struct {
        std::size_t length;
        bool used, opened;
    } cases[] = {{300, true, true}, {900, true, true}, {2048, true, false}, {2049, false, true}, {5000, false, true}};
    for (const auto& c : cases) {
        const std::string base = host + std::string(c.length - host.size(), 'q');
        const std::string expected = c.used ? base + "/search?q=archiver%20ZIP" : fallback;
        const std::string url = search(zip, base, !c.opened);
        const bool as_expected = c.opened ? url == expected : url == expected || url.empty();
        EXPECT_TRUE(as_expected) << c.length << " characters: opened " << url.size() << " characters, "
                                 << url.substr(0, 40) << "...";
        std::string stored;
        EXPECT_TRUE(gui::read_string(HKEY_CURRENT_USER, settings_key, "SearchURL", &stored));
        EXPECT_TRUE(stored == base) << c.length << " characters: " << stored.size() << " stored, "
                                    << stored.substr(0, 40) << "...";
    }
}
