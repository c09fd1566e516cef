// Files through POSIX calls: pread, and copy_file_range for the copy-out.
#include "file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif

#include "tesmor/tesmor_errors.h"

namespace {

int fd_of(const sys_file& f) { return static_cast<int>(f.handle); }

// Writes n bytes; false on an error or a full disk.
bool write_all(int fd, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

enum class copied { ok, read_error, write_error, unsupported };

// The kernel copies the range itself where it can: no bytes pass through this process.
copied copy_in_kernel(int in, std::uint64_t from, std::uint64_t left, int out) {
#ifdef __linux__
    off_t at = static_cast<off_t>(from);
    bool first = true;
    while (left > 0) {
        const std::size_t chunk = left < (std::uint64_t{1} << 30) ? static_cast<std::size_t>(left) : std::size_t{1} << 30;
        const ssize_t n = copy_file_range(in, &at, out, nullptr, chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && first && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
            // Older kernels and some file systems refuse; sendfile copies in the kernel too.
            for (off_t s = static_cast<off_t>(from); left > 0;) {
                const std::size_t c = left < (std::uint64_t{1} << 30) ? static_cast<std::size_t>(left) : std::size_t{1} << 30;
                const ssize_t k = sendfile(out, in, &s, c);
                if (k < 0 && errno == EINTR) continue;
                if (k < 0 && first && (errno == EINVAL || errno == ENOSYS)) return copied::unsupported;
                if (k < 0) return errno == EIO ? copied::read_error : copied::write_error;
                if (k == 0) return copied::read_error;   // the file ended early: it shrank
                first = false;
                left -= static_cast<std::uint64_t>(k);
            }
            return copied::ok;
        }
        if (n < 0) return errno == EIO ? copied::read_error : copied::write_error;
        if (n == 0) return copied::read_error;
        first = false;
        left -= static_cast<std::uint64_t>(n);
    }
    return copied::ok;
#else
    (void)in, (void)from, (void)left, (void)out;
    return copied::unsupported;
#endif
}

copied copy_by_reading(int in, std::uint64_t from, std::uint64_t left, int out) {
    unsigned char buf[128 * 1024];
    while (left > 0) {
        const std::size_t want = left < sizeof buf ? static_cast<std::size_t>(left) : sizeof buf;
        const ssize_t n = pread(in, buf, want, static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return copied::read_error;
        if (!write_all(out, buf, static_cast<std::size_t>(n))) return copied::write_error;
        from += static_cast<std::uint64_t>(n);
        left -= static_cast<std::uint64_t>(n);
    }
    return copied::ok;
}

// A new file beside `output` (same folder, so that rename can replace output), created
// exclusively with the permissions a plain create gives; its name goes into tmp.
int create_beside(const char* output, char* tmp, std::size_t size) {
    const char* slash = std::strrchr(output, '/');
    const int dir_len = slash ? static_cast<int>(slash - output + 1) : 0;
    const char* base = slash ? slash + 1 : output;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long seed = static_cast<unsigned long>(now.tv_nsec) ^ static_cast<unsigned long>(getpid()) << 16 ^
                         reinterpret_cast<std::uintptr_t>(&now);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005UL + 1442695040888963407UL;
        const int n = std::snprintf(tmp, size, "%.*s.%s.%06lx.tmp", dir_len, output, base, (seed >> 40) & 0xFFFFFF);
        if (n < 0 || static_cast<std::size_t>(n) >= size) return -1;
        const int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

int file_open(const char* path, path_text, sys_file* out) {
    // Non-blocking, so that naming a FIFO never waits for a writer; it is refused below.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == EISDIR ? TESMOR_E_IS_DIRECTORY : TESMOR_E_OPEN;
    struct stat st;
    int result = TESMOR_OK;
    if (fstat(fd, &st) != 0) result = TESMOR_E_OPEN;
    else if (S_ISDIR(st.st_mode)) result = TESMOR_E_IS_DIRECTORY;
    else if (!S_ISREG(st.st_mode)) result = TESMOR_E_NOT_REGULAR;
    if (result != TESMOR_OK) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return result;
    }
    *out = {fd, static_cast<std::uint64_t>(st.st_size)};
    return TESMOR_OK;
}

void file_close(const sys_file& f) { close(fd_of(f)); }

long long file_read_at(const sys_file& f, std::uint64_t offset, void* buf, std::size_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = pread(fd_of(f), p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return static_cast<long long>(done);
}

bool ansi_to_utf8(const char* text, char* out, std::size_t size) {
    const std::size_t n = std::strlen(text);
    if (n >= size) return false;
    std::memcpy(out, text, n + 1);
    return true;
}

bool file_same(const char* a, const char* b) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int file_copy_out(const sys_file& f, std::uint64_t from, const char* output) {
    char tmp[4096 + 64];
    const int out = create_beside(output, tmp, sizeof tmp);
    if (out < 0) return TESMOR_E_CREATE;
    const std::uint64_t left = from < f.size ? f.size - from : 0;
    copied c = copy_in_kernel(fd_of(f), from, left, out);
    if (c == copied::unsupported) c = copy_by_reading(fd_of(f), from, left, out);
    // A write may fail only when it reaches the disk.
    if (close(out) != 0 && c == copied::ok) c = copied::write_error;
    if (c == copied::ok && rename(tmp, output) != 0) {
        unlink(tmp);
        return TESMOR_E_CREATE;
    }
    if (c != copied::ok) {
        unlink(tmp);
        return c == copied::read_error ? TESMOR_E_READ : TESMOR_E_WRITE;
    }
    return TESMOR_OK;
}

void* load_library(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* library_function(void* library, const char* name) { return dlsym(library, name); }
