// Byte sources for identification of named files and of standard input.
#include "input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

const char* input_error_text(input_error e) {
    switch (e) {
    case input_error::cannot_open: return "cannot open";
    case input_error::is_directory: return "is a directory";
    case input_error::not_regular: return "not a regular file";
    case input_error::none: break;
    }
    return "";
}

path_kind kind_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return path_kind::missing;
    if (S_ISDIR(st.st_mode)) return path_kind::directory;
    if (S_ISREG(st.st_mode)) return path_kind::regular;
    return path_kind::other;
}

namespace {

// Standard input cannot seek: keep the window at its start and its last bytes, and count the rest.
struct stream_copy {
    std::vector<unsigned char> head;
    unsigned char tail[tail_window] = {};
    std::uint64_t size = 0;
};

void read_stream(std::FILE* f, stream_copy& s) {
    s.head.resize(sfx_window);
    std::size_t got = 0, n;
    while (got < sfx_window && (n = std::fread(s.head.data() + got, 1, sfx_window - got, f)) > 0) got += n;
    s.head.resize(got);
    s.size = got;
    if (got < sfx_window) return;
    std::vector<unsigned char> chunk(1 << 16);
    std::size_t keep = tail_window;
    std::memcpy(s.tail, s.head.data() + got - keep, keep);
    while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) {
        s.size += n;
        const std::size_t fresh = std::min(n, tail_window);
        std::memmove(s.tail, s.tail + fresh, tail_window - fresh);
        std::memcpy(s.tail + tail_window - fresh, chunk.data() + n - fresh, fresh);
    }
}

std::int64_t stream_size(void* ctx) { return static_cast<std::int64_t>(static_cast<stream_copy*>(ctx)->size); }

std::size_t stream_read_at(void* ctx, std::uint64_t offset, unsigned char* buf, std::size_t n) {
    auto* s = static_cast<stream_copy*>(ctx);
    std::size_t done = 0;
    for (; done < n && offset + done < s->size; ++done) {
        const std::uint64_t at = offset + done;
        if (at < s->head.size()) buf[done] = s->head[at];
        else if (at >= s->size - tail_window) buf[done] = s->tail[at - (s->size - tail_window)];
        else break;   // the engine never asks for the middle of a stream
    }
    return done;
}

#ifndef _WIN32
struct fd_file {
    int fd;
    std::int64_t size;
};

std::int64_t fd_size(void* ctx) { return static_cast<fd_file*>(ctx)->size; }

std::size_t fd_read_at(void* ctx, std::uint64_t offset, unsigned char* buf, std::size_t n) {
    const int fd = static_cast<fd_file*>(ctx)->fd;
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}
#endif

}  // namespace

input_error identify_input(const std::string& path, int flags, unsigned char* work, id_match* out) {
    if (path == "-") {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        stream_copy s;
        read_stream(stdin, s);
        identify_source({&s, stream_size, stream_read_at}, flags, work, out);
        return input_error::none;
    }
#ifdef _WIN32
    switch (kind_of(path)) {
    case path_kind::missing: return input_error::cannot_open;
    case path_kind::directory: return input_error::is_directory;
    case path_kind::other: return input_error::not_regular;
    case path_kind::regular: break;
    }
    return identify_path(path.c_str(), flags, work, out) == 0 ? input_error::none : input_error::cannot_open;
#else
    // Non-blocking, so that naming a FIFO never waits for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == EISDIR ? input_error::is_directory : input_error::cannot_open;
    struct stat st;
    input_error result = input_error::none;
    if (fstat(fd, &st) != 0) result = input_error::cannot_open;
    else if (S_ISDIR(st.st_mode)) result = input_error::is_directory;
    else if (!S_ISREG(st.st_mode)) result = input_error::not_regular;
    else {
        fd_file f{fd, static_cast<std::int64_t>(st.st_size)};
        identify_source({&f, fd_size, fd_read_at}, flags, work, out);
    }
    close(fd);
    return result;
#endif
}
