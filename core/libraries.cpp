// Loads each library of the walk by its SONAME (found at configure time) and resolves its calls;
// in a static build (TESMOR_STATIC_LIBRARIES), the calls are those linked in.
#include "libraries.h"

#include "file.h"

#ifdef TESMOR_STATIC_LIBRARIES
#define TESMOR_RESOLVE(name) api.name = &::name;
#define TESMOR_OPEN(soname)
#else
#define TESMOR_RESOLVE(name)                                                                  \
    api.name = reinterpret_cast<decltype(&::name)>(library_function(lib, #name));             \
    if (!api.name) return nullptr;
#define TESMOR_OPEN(soname)               \
    void* lib = load_library(soname);     \
    if (!lib) return nullptr;
#endif

// The calls are kept for the life of the process: they are handed out as plain pointers.
#define TESMOR_LOADER(type, calls, soname, accessor)                  \
    namespace {                                                       \
    const type* load_##type() {                                       \
        TESMOR_OPEN(soname)                                           \
        static type api;                                              \
        calls(TESMOR_RESOLVE)                                         \
        return &api;                                                  \
    }                                                                 \
    }                                                                 \
    const type* accessor() {                                          \
        static const type* const api = load_##type();                 \
        return api;                                                   \
    }

TESMOR_LOADER(archive_api, TESMOR_ARCHIVE_CALLS, TESMOR_ARCHIVE_SONAME, archive_library)
TESMOR_LOADER(zlib_api, TESMOR_ZLIB_CALLS, TESMOR_ZLIB_SONAME, zlib_library)
TESMOR_LOADER(lzma_api, TESMOR_LZMA_CALLS, TESMOR_LZMA_SONAME, lzma_library)
TESMOR_LOADER(bzip2_api, TESMOR_BZIP2_CALLS, TESMOR_BZIP2_SONAME, bzip2_library)
TESMOR_LOADER(mspack_api, TESMOR_MSPACK_CALLS, TESMOR_MSPACK_SONAME, mspack_library)
TESMOR_LOADER(unshield_api, TESMOR_UNSHIELD_CALLS, TESMOR_UNSHIELD_SONAME, unshield_library)
