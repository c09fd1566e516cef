// Identifying a stream read once: its head and a rolling tail in memory, or a spool for the deep search.
#include "stream.h"

#include <algorithm>
#include <cstring>
#include <filesystem>


#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// The furthest back from the end a tail row (built in, or of one's own) looks.
constexpr std::size_t stream_tail = TESMOR_STREAM_TAIL;

bool seek_to(std::FILE* f, std::uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace

std::FILE* create_temporary(std::string& path) {
    std::error_code ec;
    const std::string dir = std::filesystem::temp_directory_path(ec).string();
    if (ec) return nullptr;
#ifdef _WIN32
    char name[MAX_PATH];
    if (!GetTempFileNameA(dir.c_str(), "tsm", 0, name)) return nullptr;
    path = name;
    return std::fopen(name, "w+b");
#else
    std::string name = dir + "/tesmor-stream-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) return nullptr;
    path = name;
    std::FILE* f = fdopen(fd, "w+b");
    if (!f) close(fd);
    return f;
#endif
}

stream_source::stream_source(unsigned flags) : flags_(flags) { head_.reserve(TESMOR_STREAM_HEAD); }

stream_source::~stream_source() {
    if (spool_) std::fclose(spool_);
    if (!spool_path_.empty()) std::remove(spool_path_.c_str());
}

bool stream_source::add(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    size_ += n;
    const std::size_t to_head = std::min(n, TESMOR_STREAM_HEAD - head_.size());
    head_.insert(head_.end(), p, p + to_head);
    p += to_head, n -= to_head;
    if (n == 0) return true;
    if (flags_ & TESMOR_DEEP) {
        if (!spool_ && spool_path_.empty()) spool_ = create_temporary(spool_path_);
        return spool_ && std::fwrite(p, 1, n, spool_) == n;
    }
    if (n >= stream_tail) {
        tail_.assign(p + n - stream_tail, p + n);
        return true;
    }
    const std::size_t keep = std::min(tail_.size(), stream_tail - n);
    tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(keep));
    tail_.insert(tail_.end(), p, p + n);
    return true;
}

long long stream_source::read_at(void* ctx, std::uint64_t offset, void* buf, std::size_t n) {
    auto* s = static_cast<stream_source*>(ctx);
    if (offset >= s->size_) return 0;
    if (n > s->size_ - offset) n = static_cast<std::size_t>(s->size_ - offset);
    auto* out = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    if (offset < s->head_.size()) {
        done = std::min(n, static_cast<std::size_t>(s->head_.size() - offset));
        std::memcpy(out, s->head_.data() + offset, done);
    }
    if (done == n) return static_cast<long long>(n);
    const std::uint64_t at = offset + done;   // past the head from here on
    if (s->spool_) {
        if (std::fflush(s->spool_) != 0 || !seek_to(s->spool_, at - s->head_.size())) return -1;
        if (std::fread(out + done, 1, n - done, s->spool_) != n - done) return -1;
        return static_cast<long long>(n);
    }
    const std::uint64_t tail_start = s->size_ - s->tail_.size();
    if (at < tail_start) return static_cast<long long>(done);   // never kept: only a check looks there
    std::memcpy(out + done, s->tail_.data() + (at - tail_start), n - done);
    return static_cast<long long>(n);
}

int stream_source::identify(tesmor_options options, tesmor_match* out) {
    options.flags = flags_;
    return tesmor_identify_reader_ex(size_, read_at, this, &options, out);
}
