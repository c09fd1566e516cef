// Reading a file through read-only memory mappings, view by view (POSIX).
#include "entropy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

measure_error scan_file(const char* path, view_fn fn, void* ctx) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return measure_error::cannot_open;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return measure_error::cannot_open;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0) {
        close(fd);
        return measure_error::empty;
    }
    measure_error result = measure_error::none;
    for (std::uint64_t offset = 0; offset < size; offset += view_size) {
        const std::size_t n = static_cast<std::size_t>(size - offset < view_size ? size - offset : view_size);
        // Populating the view at once costs one call instead of a page fault per few pages.
        void* view = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, static_cast<off_t>(offset));
        if (view == MAP_FAILED) {
            result = measure_error::cannot_map;
            break;
        }
        fn(ctx, offset, static_cast<const unsigned char*>(view), n);
        munmap(view, n);
    }
    close(fd);
    return result;
}
