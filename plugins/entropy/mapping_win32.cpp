// Reading a file through read-only file mappings, view by view (Windows).
#include "entropy.h"

#include <windows.h>

static_assert(view_size % (64 * 1024) == 0, "views start on the 64 KiB allocation granularity");

measure_error scan_file(const char* path, view_fn fn, void* ctx) {
    // OPEN_EXISTING: measuring must never leave an empty file behind at a missing path.
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return measure_error::cannot_open;
    LARGE_INTEGER size_li;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size_li)) {
        CloseHandle(file);
        return measure_error::cannot_open;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(size_li.QuadPart);
    if (size == 0) {
        CloseHandle(file);
        return measure_error::empty;
    }
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) {
        CloseHandle(file);
        return measure_error::cannot_map;
    }
    measure_error result = measure_error::none;
    for (std::uint64_t offset = 0; offset < size; offset += view_size) {
        const std::size_t n = static_cast<std::size_t>(size - offset < view_size ? size - offset : view_size);
        const void* view = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(offset >> 32),
                                         static_cast<DWORD>(offset), n);
        if (!view) {
            result = measure_error::cannot_map;
            break;
        }
        fn(ctx, offset, static_cast<const unsigned char*>(view), n);
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    CloseHandle(file);
    return result;
}
