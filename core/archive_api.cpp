// Loads libarchive by its SONAME (found at configure time) and resolves the walk's calls.
#include "archive_api.h"

#include "file.h"

namespace {

const archive_api* load() {
    void* lib = load_library(TESMOR_LIBARCHIVE_SONAME);
    if (!lib) return nullptr;
    // Kept for the life of the process: the calls are handed out as plain pointers.
    static archive_api api;
#define TESMOR_ARCHIVE_RESOLVE(name)                                                          \
    api.name = reinterpret_cast<decltype(&::name)>(library_function(lib, #name));             \
    if (!api.name) return nullptr;
    TESMOR_ARCHIVE_CALLS(TESMOR_ARCHIVE_RESOLVE)
#undef TESMOR_ARCHIVE_RESOLVE
    return &api;
}

}  // namespace

const archive_api* archive_library() {
    static const archive_api* const api = load();
    return api;
}
