// Loads each library of the walk by its SONAME (found at configure time) and resolves its calls;
// in a static build (TESMOR_STATIC_LIBRARIES), the calls are those linked in.
#include "libraries.h"

#include <mutex>

#include "file.h"

#ifdef TESMOR_STATIC_LIBRARIES
#define TESMOR_RESOLVE(name) api.name = &::name;
#define TESMOR_OPEN(soname)
#else
#define TESMOR_RESOLVE(name)                                                                  \
    api.name = reinterpret_cast<decltype(&::name)>(library_function(lib, #name));             \
    if (!api.name) return library_load::missing;
#define TESMOR_OPEN(soname)                                                                   \
    void* lib = nullptr;                                                                      \
    if (const library_load r = load_library(soname, &lib); r != library_load::ok) return r;
#endif

// The calls are kept for the life of the process: they are handed out as plain pointers. A
// library that could not be loaded for want of memory is tried again by the next caller.
#define TESMOR_LOADER(type, calls, soname, accessor)                  \
    namespace {                                                       \
    library_load load_##type(type& api) {                             \
        TESMOR_OPEN(soname)                                           \
        calls(TESMOR_RESOLVE)                                         \
        return library_load::ok;                                      \
    }                                                                 \
    }                                                                 \
    const type* accessor(library_load* why) {                         \
        static std::mutex lock;                                       \
        static type api;                                              \
        static library_load state = library_load::failed;             \
        const std::lock_guard<std::mutex> held(lock);                 \
        if (state == library_load::failed) state = load_##type(api);  \
        if (why) *why = state;                                        \
        return state == library_load::ok ? &api : nullptr;            \
    }

TESMOR_LOADER(archive_api, TESMOR_ARCHIVE_CALLS, TESMOR_ARCHIVE_SONAME, archive_library)
TESMOR_LOADER(zlib_api, TESMOR_ZLIB_CALLS, TESMOR_ZLIB_SONAME, zlib_library)
TESMOR_LOADER(lzma_api, TESMOR_LZMA_CALLS, TESMOR_LZMA_SONAME, lzma_library)
TESMOR_LOADER(bzip2_api, TESMOR_BZIP2_CALLS, TESMOR_BZIP2_SONAME, bzip2_library)
TESMOR_LOADER(mspack_api, TESMOR_MSPACK_CALLS, TESMOR_MSPACK_SONAME, mspack_library)
TESMOR_LOADER(unshield_api, TESMOR_UNSHIELD_CALLS, TESMOR_UNSHIELD_SONAME, unshield_library)
