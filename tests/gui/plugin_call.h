// Runs a plug-in's pmain inside a test program, as the host does: the DLL loaded from
// the build's plugins folder, a context block filled as the host fills it, and pmain on a
// second thread, since it blocks in its modal dialog while the test drives the windows.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "tesmor/tesmor_plugin.h"

struct plugin_exports {
    HMODULE library = nullptr;
    plugin_name_fn pname = nullptr;
    plugin_main_fn pmain = nullptr;
};

// The exports of bin/plugins/<file>, loaded once per process; null ones when missing.
const plugin_exports& plugin_dll(const std::string& file);

class pmain_call {
public:
    pmain_call(plugin_main_fn pmain, const std::string& path);
    // A dialog left open by a failed test is abandoned rather than waited for.
    ~pmain_call();
    // Waits for pmain to return; false when it still runs after 10 s.
    bool finish();
    bool returned() const { return result_ >= 0; }
    // What pmain returned; -1 while it runs.
    int result() const { return result_; }

private:
    char path_[PLUGIN_PATH_SIZE] = {};
    plugin_ctx ctx_;
    std::atomic<int> result_{-1};
    std::thread thread_;
};
