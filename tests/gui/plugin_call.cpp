// Plug-ins run in the test process: loading them and calling pmain on a thread of its own.
#include "plugin_call.h"

#include <cstring>
#include <map>

#include "tests/support.h"

namespace {

// The identify of a host that cannot open anything: the plug-ins under test do not call it.
int PLUGIN_CALL no_identify(const char*, type_info*, int) { return 1; }

}  // namespace

const plugin_exports& plugin_dll(const std::string& file) {
    static std::map<std::string, plugin_exports> loaded;
    auto found = loaded.find(file);
    if (found != loaded.end()) return found->second;
    plugin_exports e;
    e.library = LoadLibraryA(test::native_path(std::string(TESMOR_BIN_DIR) + "/plugins/" + file).c_str());
    if (e.library) {
        e.pname = reinterpret_cast<plugin_name_fn>(reinterpret_cast<void*>(GetProcAddress(e.library, "pname")));
        e.pmain = reinterpret_cast<plugin_main_fn>(reinterpret_cast<void*>(GetProcAddress(e.library, "pmain")));
    }
    return loaded.emplace(file, e).first->second;
}

pmain_call::pmain_call(plugin_main_fn pmain, const std::string& path) {
    std::strncpy(path_, path.c_str(), sizeof path_ - 1);
    ctx_ = {10, 1, path_, nullptr, no_identify};
    thread_ = std::thread([this, pmain] { result_ = pmain(&ctx_); });
}

pmain_call::~pmain_call() {
    if (!finish()) thread_.detach();
}

bool pmain_call::finish() {
    for (int i = 0; i < 1000 && result_ < 0; ++i) Sleep(10);
    if (result_ < 0) return false;
    if (thread_.joinable()) thread_.join();
    return true;
}
