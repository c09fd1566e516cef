// Reading a file through read-only memory mappings, view by view (POSIX).
#include "entropy.h"

#include <csetjmp>
#include <csignal>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where a read of the mapping that faults goes back to. A file truncated by another process
// while it is mapped raises SIGBUS on the pages that are gone; that must end the measure with
// an error, not end the program.
thread_local sigjmp_buf* fault_return;

void on_bus_error(int signal) {
    if (fault_return) siglongjmp(*fault_return, 1);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Hands one view to fn; false when reading it faulted.
bool read_view(view_fn fn, void* ctx, std::uint64_t offset, const unsigned char* p, std::size_t n) {
    sigjmp_buf here;
    if (sigsetjmp(here, 1) != 0) {
        fault_return = nullptr;
        return false;
    }
    fault_return = &here;
    fn(ctx, offset, p, n);
    fault_return = nullptr;
    return true;
}

}  // namespace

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
    struct sigaction bus_error = {}, previous = {};
    bus_error.sa_handler = on_bus_error;
    sigemptyset(&bus_error.sa_mask);
    sigaction(SIGBUS, &bus_error, &previous);
    measure_error result = measure_error::none;
    for (std::uint64_t offset = 0; offset < size; offset += view_size) {
        const std::size_t n = static_cast<std::size_t>(size - offset < view_size ? size - offset : view_size);
        // Populating the view at once costs one call instead of a page fault per few pages.
        void* view = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, static_cast<off_t>(offset));
        if (view == MAP_FAILED) {
            result = measure_error::cannot_map;
            break;
        }
        const bool read = read_view(fn, ctx, offset, static_cast<const unsigned char*>(view), n);
        munmap(view, n);
        if (!read) {
            result = measure_error::cannot_map;
            break;
        }
    }
    sigaction(SIGBUS, &previous, nullptr);
    close(fd);
    return result;
}
