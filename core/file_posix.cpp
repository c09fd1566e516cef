// Files through POSIX calls: pread, copy_file_range for the copy-out, mkdtemp for private
// folders, mkfifo for named pipes.
#include "file.h"

#include <atomic>
#include <iterator>
#include <string>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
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

// A random-enough number for a temporary name: the clock, the process and the stack.
unsigned long name_seed() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long>(now.tv_nsec) ^ static_cast<unsigned long>(getpid()) << 16 ^
           reinterpret_cast<std::uintptr_t>(&now);
}

// A new file beside `output` (same folder, so that rename can replace output), created
// exclusively with the permissions a plain create gives; its name goes into tmp.
int create_beside(const char* output, char* tmp, std::size_t size) {
    const char* slash = std::strrchr(output, '/');
    const int dir_len = slash ? static_cast<int>(slash - output + 1) : 0;
    const char* base = slash ? slash + 1 : output;
    unsigned long seed = name_seed();
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005UL + 1442695040888963407UL;
        const int n = std::snprintf(tmp, size, "%.*s.%s.%06lx.tmp", dir_len, output, base, (seed >> 40) & 0xFFFFFF);
        if (n < 0 || static_cast<std::size_t>(n) >= size) return -1;
        const int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The temporary files being written now, for out_files_discard_all, which a signal handler
// calls: a slot is taken with a compare-and-swap and published with its folder last.
struct temp_slot {
    std::atomic<int> folder{-1};   // -1 free, -2 being filled
    char name[32];
};
temp_slot temp_slots[256];

int take_slot(int folder, const char* name) {
    for (int i = 0; i < static_cast<int>(std::size(temp_slots)); ++i) {
        int free = -1;
        if (temp_slots[i].folder.compare_exchange_strong(free, -2)) {
            std::memcpy(temp_slots[i].name, name, sizeof temp_slots[i].name);
            temp_slots[i].folder.store(folder, std::memory_order_release);
            return i;
        }
    }
    return -1;   // past the slots: such a file is only removed by its own writer
}

void free_slot(int slot) {
    if (slot >= 0) temp_slots[slot].folder.store(-1, std::memory_order_release);
}

// The folder at rel below base, opened with every part of the way a real folder (no link);
// made where missing when make. -1 with errno set otherwise.
int open_below(int base, const char* rel, bool make) {
    int at = dup(base);
    const char* p = rel;
    while (at >= 0 && *p) {
        const char* end = std::strchr(p, '/');
        const std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        char part[256];
        if (n == 0 || n >= sizeof part) {
            close(at);
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(part, p, n);
        part[n] = 0;
        int next = openat(at, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && make && (mkdirat(at, part, 0777) == 0 || errno == EEXIST))
            next = openat(at, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        close(at);
        errno = saved;
        at = next;
        p += n;
        if (*p == '/') ++p;
    }
    return at;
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

bool temp_folder_make(std::string* out) {
    const char* base = std::getenv("TMPDIR");
    std::string path = std::string(base && *base ? base : "/tmp") + "/tesmor-XXXXXX";
    if (!mkdtemp(path.data())) return false;
    *out = std::move(path);
    return true;
}

void temp_folder_remove(const std::string& path) {
    if (DIR* d = opendir(path.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) unlink((path + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(path.c_str());
}

int file_create(const char* path, sys_file* out) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return TESMOR_E_CREATE;
    *out = {fd, 0};
    return TESMOR_OK;
}

bool file_write(const sys_file& f, const void* p, std::size_t n) { return write_all(fd_of(f), static_cast<const unsigned char*>(p), n); }

bool file_remove(const char* path) { return unlink(path) == 0; }

bool library_path(const char* path, std::string* out) {
    *out = path;
    return true;
}

bool pipe_make(const char* path) { return mkfifo(path, 0600) == 0; }

int pipe_open_read(const char* path, sys_file* out) {
    // Opened without waiting for a writer, then read waiting for data.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return TESMOR_E_OPEN;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return TESMOR_E_OPEN;
    }
    *out = {fd, 0};
    return TESMOR_OK;
}

int pipe_open_write(const char* path, sys_file* out) {
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return TESMOR_E_OPEN;
    *out = {fd, 0};
    return TESMOR_OK;
}

void pipe_writes_fail_quietly() {
    // A broken pipe's signal goes to the thread that wrote: held back, the write fails with EPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

long long pipe_read(const sys_file& f, void* buf, std::size_t n) {
    for (;;) {
        const ssize_t r = read(fd_of(f), buf, n);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

library_load load_library(const char* name, void** out) {
    *out = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (*out) return library_load::ok;
    // dlopen sets no errno: its text tells a library not found from one, or one it needs, that
    // could not be mapped in.
    const char* why = dlerror();
    const bool memory = why && (std::strstr(why, "failed to map") || std::strstr(why, "cannot map") ||
                                std::strstr(why, "allocate memory"));
    return memory ? library_load::failed : library_load::missing;
}

void* library_function(void* library, const char* name) { return dlsym(library, name); }

int out_folder_open(const char* path, out_folder* out) {
    // The folder and those it is in, as mkdir -p makes them; links on the way the user named are
    // the user's, and followed.
    char buf[4096];
    const std::size_t n = std::strlen(path);
    if (n == 0 || n >= sizeof buf) return TESMOR_E_CREATE;
    std::memcpy(buf, path, n + 1);
    for (char* p = buf + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = 0;
        if (mkdir(buf, 0777) != 0 && errno != EEXIST) return TESMOR_E_CREATE;
        *p = '/';
    }
    if (mkdir(buf, 0777) != 0 && errno != EEXIST) return TESMOR_E_CREATE;
    const int fd = open(buf, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return TESMOR_E_CREATE;
    out->handle = fd;
    return TESMOR_OK;
}

void out_folder_close(const out_folder& f) { close(static_cast<int>(f.handle)); }

out_entry out_entry_at(const out_folder& f, const char* rel) {
    const char* slash = std::strrchr(rel, '/');
    int at = static_cast<int>(f.handle);
    int opened = -1;
    if (slash) {
        const std::string folder(rel, slash);
        opened = open_below(at, folder.c_str(), false);
        if (opened < 0) return errno == ENOENT ? out_entry::missing : out_entry::other;
        at = opened;
    }
    struct stat st;
    const int r = fstatat(at, slash ? slash + 1 : rel, &st, AT_SYMLINK_NOFOLLOW);
    const int saved = errno;
    if (opened >= 0) close(opened);
    if (r != 0) return saved == ENOENT ? out_entry::missing : out_entry::other;
    return S_ISREG(st.st_mode) ? out_entry::file : S_ISDIR(st.st_mode) ? out_entry::folder : out_entry::other;
}

int out_make_folders(const out_folder& f, const char* rel) {
    const int fd = open_below(static_cast<int>(f.handle), rel, true);
    if (fd < 0) return TESMOR_E_CREATE;
    close(fd);
    return TESMOR_OK;
}

int out_file_create(const out_folder& f, const char* rel_folder, out_file* out) {
    const int folder = open_below(static_cast<int>(f.handle), rel_folder, false);
    if (folder < 0) return TESMOR_E_CREATE;
    unsigned long seed = name_seed();
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005UL + 1442695040888963407UL;
        std::snprintf(out->temp, sizeof out->temp, ".tesmor-%06lx.part", (seed >> 40) & 0xFFFFFF);
        const int fd = openat(folder, out->temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            out->handle = fd;
            out->folder = folder;
            out->slot = take_slot(folder, out->temp);
            return TESMOR_OK;
        }
        if (errno != EEXIST) break;
    }
    close(folder);
    return TESMOR_E_CREATE;
}

bool out_file_write(out_file& o, const void* data, std::size_t n) {
    return write_all(static_cast<int>(o.handle), static_cast<const unsigned char*>(data), n);
}

int out_file_commit(out_file& o, const char* name, bool replace, bool* kept) {
    *kept = false;
    const int folder = static_cast<int>(o.folder);
    int result = close(static_cast<int>(o.handle)) == 0 ? TESMOR_OK : TESMOR_E_WRITE;
    if (result == TESMOR_OK) {
        struct stat st;
        const bool there = fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (there && (!replace || !S_ISREG(st.st_mode))) {
            // A folder, a link or a device is never replaced; a file only when asked.
            if (S_ISREG(st.st_mode)) *kept = true;
            else result = TESMOR_E_CREATE;
        } else if (replace) {
            if (renameat(folder, o.temp, folder, name) != 0) result = TESMOR_E_CREATE;
        } else if (linkat(folder, o.temp, folder, name, 0) != 0) {
            // Taken in the meantime: what is there stays.
            if (errno == EEXIST) *kept = true;
            else result = TESMOR_E_CREATE;
        }
    }
    if (result != TESMOR_OK || !replace) unlinkat(folder, o.temp, 0);
    free_slot(o.slot);
    close(folder);
    return result;
}

void out_file_discard(out_file& o) {
    close(static_cast<int>(o.handle));
    unlinkat(static_cast<int>(o.folder), o.temp, 0);
    free_slot(o.slot);
    close(static_cast<int>(o.folder));
}

void out_files_discard_all() {
    for (temp_slot& t : temp_slots) {
        const int folder = t.folder.load(std::memory_order_acquire);
        if (folder >= 0) unlinkat(folder, t.name, 0);
    }
}
