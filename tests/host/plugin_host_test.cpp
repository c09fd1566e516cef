// The plug-in host driven through Tesmor.exe under Wine: which libraries load and in what
// order, the ignore list, the "»" menu, dispatch to pmain and the context it receives,
// and freeing at close. Each test runs a copy of Tesmor.exe with a plugins folder of its own.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/gui/gui_test.h"
#include "engine/identify.h"
#include "host/loader.h"

namespace fs = std::filesystem;
using namespace gui_test;

namespace {

// The test plug-ins: journal.dll has both exports, no_pmain.dll and no_pname.dll lack one,
// recorder.dll writes its context to record.txt.
std::string test_plugin(const std::string& name) { return test::native_path(std::string(TEST_PLUGIN_DIR) + "/" + name); }

struct plugin_file {
    std::string name;    // file name in the plugins folder
    std::string source;  // test plug-in it is a copy of
};

// A folder holding a copy of Tesmor.exe and its plugins folder.
class install {
public:
    install(const std::string& name, const std::vector<plugin_file>& plugins, const std::string& ignore_list = "") {
        dir_ = fs::path(test::temp_dir()) / name;
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "plugins");
        fs::copy_file(gui::tesmor_exe(), dir_ / "Tesmor.exe");
        for (const plugin_file& p : plugins) fs::copy_file(test_plugin(p.source), dir_ / "plugins" / p.name);
        if (!ignore_list.empty()) std::ofstream(dir_ / "plugins" / "ignore.lst", std::ios::binary) << ignore_list;
    }

    std::string exe() const { return (dir_ / "Tesmor.exe").string(); }
    fs::path plugins() const { return dir_ / "plugins"; }

    // Lines of journal.txt: "load NAME", "free NAME", "run NAME" in the order they happened.
    std::vector<std::string> journal() const { return lines(plugins() / "journal.txt"); }

    // The .dll files in the order the platform lists them, which is the order they load in.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        WIN32_FIND_DATAA entry;
        HANDLE h = FindFirstFileA((plugins() / "*.dll").string().c_str(), &entry);
        if (h == INVALID_HANDLE_VALUE) return names;
        do names.push_back(entry.cFileName);
        while (FindNextFileA(h, &entry));
        FindClose(h);
        return names;
    }

    static std::vector<std::string> lines(const fs::path& file) {
        std::vector<std::string> out;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    fs::path dir_;
};

// Journal lines that start with what ("load", "free" or "run").
std::vector<std::string> entries(const std::vector<std::string>& journal, const std::string& what) {
    std::vector<std::string> out;
    for (const std::string& line : journal)
        if (line.rfind(what + " ", 0) == 0) out.push_back(line.substr(what.size() + 1));
    return out;
}

// Polls until journal.txt holds count "run" lines.
std::vector<std::string> wait_runs(const install& in, std::size_t count) {
    std::vector<std::string> runs;
    for (int i = 0; i < 200; ++i) {
        runs = entries(in.journal(), "run");
        if (runs.size() >= count) break;
        Sleep(50);
    }
    return runs;
}

// Opens the "»" menu of window and picks item index; false when no menu appears.
bool pick(DWORD pid, HWND window, int index, int timeout_ms = gui::default_timeout_ms) {
    if (!gui::click(window, plugins)) return false;
    const HWND menu = gui::wait_menu(pid, timeout_ms);
    if (!menu) return false;
    gui::choose_menu_item(menu, index);
    // The menu window goes before the command reaches the main window; another click
    // before that would find this menu again.
    if (!gui::wait_gone(menu)) return false;
    gui::sync(window);
    return true;
}

bool pick(const gui::app& app, int index, int timeout_ms = gui::default_timeout_ms) {
    return pick(app.pid(), app.window(), index, timeout_ms);
}

// A small file to point the window at, so that plug-ins have a path to work on.
std::string some_file() { return test::write_file("some.bin", test::bytes(64, 'x')); }

class PluginHost : public settings_guard {
protected:
    void SetUp() override {
        settings_guard::SetUp();
        gui::write_dword(HKEY_CURRENT_USER, settings_key, "LoadPlugins", 1);
    }
    // Started from another folder than its own, as the shell verb starts it.
    bool start(gui::app& app, const install& in, const std::vector<std::string>& args) {
        return app.start(args, test::temp_dir(), in.exe());
    }
};

}  // namespace

TEST_F(PluginHost, MenuHoldsTheLibrariesWithBothExportsInListingOrder) {
    const install in("order", {{"a.dll", "journal.dll"},
                               {"b.dll", "no_pmain.dll"},
                               {"c.dll", "journal.dll"},
                               {"d.dll", "no_pname.dll"},
                               {"e.dll", "journal.dll"},
                               {"notes.txt", "journal.dll"}});
    std::vector<std::string> valid, wanting;
    for (const std::string& n : in.listing()) (n == "b.dll" || n == "d.dll" ? wanting : valid).push_back(n);
    ASSERT_EQ(valid.size(), 3u);

    gui::app app;
    ASSERT_TRUE(start(app, in, {some_file()}));
    // Every .dll was loaded once; those lacking an export were freed again at once.
    std::vector<std::string> loads = entries(in.journal(), "load");
    EXPECT_EQ(loads, in.listing());
    EXPECT_EQ(entries(in.journal(), "free"), wanting);

    // The menu opens with its top-left corner at the button's top-right corner.
    ASSERT_TRUE(gui::click(app.window(), plugins));
    const HWND menu = gui::wait_menu(app.pid());
    ASSERT_TRUE(menu);
    RECT button_rect{}, menu_rect{};
    ASSERT_TRUE(GetWindowRect(GetDlgItem(app.window(), plugins), &button_rect));
    ASSERT_TRUE(GetWindowRect(menu, &menu_rect));
    EXPECT_GT(button_rect.right, 0);
    EXPECT_EQ(menu_rect.left, button_rect.right);
    EXPECT_EQ(menu_rect.top, button_rect.top);
    gui::cancel_menu(menu);
    ASSERT_TRUE(gui::wait_gone(menu));

    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pick(app, i)) << "item " << i;
        ASSERT_EQ(wait_runs(in, i + 1).size(), i + 1u) << "item " << i << " ran nothing";
    }
    EXPECT_EQ(wait_runs(in, 3), valid);
    // A fourth step down wraps to the first item: there are exactly three.
    ASSERT_TRUE(pick(app, 3));
    EXPECT_EQ(wait_runs(in, 4).back(), valid[0]);

    close_and_expect_exit(app);
    // Freed from the last loaded to the first.
    const std::vector<std::string> frees = entries(in.journal(), "free");
    ASSERT_EQ(frees.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(frees.begin() + 2, frees.end()),
              std::vector<std::string>(valid.rbegin(), valid.rend()));
}

TEST_F(PluginHost, IgnoreListBesideThePluginsIsCaseSensitive) {
    const install in("ignore", {{"Entropy.dll", "journal.dll"}, {"carver.dll", "journal.dll"}, {"extra.dll", "journal.dll"}},
                     "# not wanted here\r\nentropy.dll\r\ncarver.dll\r\n");
    gui::app app;
    ASSERT_TRUE(start(app, in, {some_file()}));
    std::vector<std::string> loads = entries(in.journal(), "load");
    std::sort(loads.begin(), loads.end());
    EXPECT_EQ(loads, (std::vector<std::string>{"Entropy.dll", "extra.dll"}));
    close_and_expect_exit(app);
}

TEST_F(PluginHost, AtMost64LibrariesLoad) {
    std::vector<plugin_file> files;
    for (int i = 0; i < 70; ++i) files.push_back({std::string("p").append(std::to_string(i)).append(".dll"), "journal.dll"});
    const install in("seventy", files);
    const std::vector<std::string> listed = in.listing();
    ASSERT_EQ(listed.size(), 70u);

    gui::app app;
    ASSERT_TRUE(start(app, in, {some_file()}));
    EXPECT_EQ(entries(in.journal(), "load"), std::vector<std::string>(listed.begin(), listed.begin() + 64));
    // The 64th item is the last: a 65th step down wraps to the first.
    ASSERT_TRUE(pick(app, 63));
    ASSERT_EQ(wait_runs(in, 1).size(), 1u);
    ASSERT_TRUE(pick(app, 64));
    EXPECT_EQ(wait_runs(in, 2), (std::vector<std::string>{listed[63], listed[0]}));
    close_and_expect_exit(app);
    EXPECT_EQ(entries(in.journal(), "free").size(), 64u);
}

TEST_F(PluginHost, LoadPluginsOffLoadsNothing) {
    gui::write_dword(HKEY_CURRENT_USER, settings_key, "LoadPlugins", 0);
    const install in("off", {{"a.dll", "journal.dll"}});
    gui::app app;
    ASSERT_TRUE(start(app, in, {some_file()}));
    EXPECT_FALSE(gui::checked(app.window(), load_plugins));
    EXPECT_FALSE(pick(app, 0, app.quiet_ms())) << "a menu appeared";
    close_and_expect_exit(app);
    EXPECT_TRUE(in.journal().empty());
}

TEST_F(PluginHost, EnterAndEscapeRunNoPlugin) {
    const install in("keys", {{"a.dll", "journal.dll"}, {"b.dll", "journal.dll"}});
    gui::app app;
    ASSERT_TRUE(start(app, in, {some_file()}));
    gui::command(app.window(), IDOK);
    gui::command(app.window(), IDCANCEL);
    EXPECT_TRUE(gui::no_message_box(app.pid(), app.quiet_ms()));
    EXPECT_TRUE(app.running());
    EXPECT_TRUE(entries(in.journal(), "run").empty());
    close_and_expect_exit(app);
}

TEST_F(PluginHost, PluginBeforeAnyFileShowsError) {
    const install in("nofile", {{"a.dll", "journal.dll"}});
    gui::app app;
    ASSERT_TRUE(start(app, in, {}));
    ASSERT_TRUE(pick(app, 0));
    const gui::message_box box = gui::wait_message_box(app.pid());
    ASSERT_TRUE(box.window);
    EXPECT_EQ(box.caption, "Error !");
    EXPECT_EQ(box.text, "File name is not selected !");
    // The box has no owner: the main window stays usable while it is open.
    EXPECT_TRUE(IsWindowEnabled(app.window()));
    EXPECT_TRUE(gui::dismiss(box));
    EXPECT_TRUE(entries(in.journal(), "run").empty());
    close_and_expect_exit(app);
}

TEST_F(PluginHost, ClosingDuringThePluginsErrorBoxFreesItAfterItReturns) {
    const install in("closing", {{"a.dll", "journal.dll"}});
    gui::app app;
    ASSERT_TRUE(start(app, in, {}));
    ASSERT_TRUE(pick(app, 0));
    const gui::message_box box = gui::wait_message_box(app.pid());
    ASSERT_TRUE(box.window);
    // The box has no owner, so the window can be closed under it: the library whose pmain
    // shows the box must stay loaded until the box is answered.
    gui::close(app.window());
    EXPECT_EQ(entries(in.journal(), "free"), std::vector<std::string>{});
    EXPECT_TRUE(gui::dismiss(box));
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(entries(in.journal(), "free"), std::vector<std::string>{"a.dll"});
}

// What the recorder plug-in wrote after one pick, as "key value" lines.
std::string recorded(const install& in, const std::string& key) {
    for (int i = 0; i < 200; ++i) {
        for (const std::string& line : install::lines(in.plugins() / "record.txt"))
            if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
        Sleep(50);
    }
    return "<none>";
}

TEST_F(PluginHost, ContextReachesAThirdPartyPlugin) {
    const std::string zip = fixture("zip.zip");
    if (zip.empty()) GTEST_SKIP() << "zip.zip was not made";
    const install in("context", {{"recorder.dll", "recorder.dll"}});
    gui::app app;
    ASSERT_TRUE(start(app, in, {zip}));
    ASSERT_TRUE(pick(app, 0));
    EXPECT_EQ(recorded(in, "bytes"), "10 1");
    EXPECT_EQ(recorded(in, "path"), zip);
    std::ostringstream window;
    window << std::hex << reinterpret_cast<UINT_PTR>(app.window());
    EXPECT_EQ(recorded(in, "window"), window.str());
    // identify through the context gives what the engine gives.
    type_info info;
    ASSERT_EQ(identify_file(zip.c_str(), &info, 0), 0);
    EXPECT_EQ(recorded(in, "identify"), std::string("0 ") + info.name);
    close_and_expect_exit(app);
}

TEST_F(PluginHost, PluginAfterFailedOpenGetsThatPath) {
    const std::string missing = (fs::path(test::temp_dir()) / "missing.zip").string();
    const install in("failed", {{"recorder.dll", "recorder.dll"}});
    gui::app app;
    // The error box comes during initialisation, before the window is shown.
    ASSERT_TRUE(app.start({missing}, test::temp_dir(), in.exe(), ""));
    const gui::message_box box = gui::wait_message_box(app.pid());
    ASSERT_TRUE(box.window);
    EXPECT_TRUE(gui::dismiss(box));
    const HWND w = gui::wait_window(app.pid(), gui::main_caption);
    ASSERT_TRUE(w);
    ASSERT_TRUE(pick(app.pid(), w, 0));
    EXPECT_EQ(recorded(in, "path"), missing);
    EXPECT_EQ(recorded(in, "identify"), "1 ");
    gui::close(w);
    EXPECT_EQ(app.wait_exit(), 0);
}

// A dropped name too long to take changes nothing: the plug-ins still get the file on screen.
TEST_F(PluginHost, PluginAfterARefusedNameGetsTheFileOnScreen) {
    const std::string zip = fixture("zip.zip");
    if (zip.empty()) GTEST_SKIP() << "zip.zip was not made";
    std::string too_long = test::temp_dir() + "\\";
    too_long += std::string(300 - too_long.size(), 'n');
    const install in("refused", {{"recorder.dll", "recorder.dll"}});
    gui::app app;
    ASSERT_TRUE(start(app, in, {zip}));
    ASSERT_TRUE(gui::drop_files(app, app.window(), {too_long}));
    const gui::message_box box = gui::wait_message_box(app.pid());
    ASSERT_TRUE(box.window);
    EXPECT_EQ(box.text, "The path is longer than 259 characters: Tesmor cannot open it !");
    EXPECT_TRUE(gui::dismiss(box));
    // The first item's command, as the menu sends it: a menu opened while the window is still
    // getting the activation back from the box may be closed again by it.
    gui::command(app.window(), plugin_first_command);
    EXPECT_EQ(recorded(in, "path"), zip);
    close_and_expect_exit(app);
}
