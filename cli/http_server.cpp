// The HTTP service: uploads and names identified with the command line's records, the entropy
// profile, the converter's archive, the lists, and the page, on libmicrohttpd's thread pool.
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cli.h"
#include "frontend/json.h"
#include "jobs.h"
#include "frontend/output.h"
#include "serve_page.h"
#include "svg_plot.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Reads len bytes at offset, fewer only at the end of the file; -1 on an error.
long long pread_all(int fd, std::uint64_t offset, void* buf, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = pread(fd, static_cast<char*>(buf) + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

// A request's uploaded bytes up to this size stay in memory; past it they go to an unlinked file.
constexpr std::size_t memory_cap = 256 * 1024;

// The bytes a request uploads, its files one after the other: in memory while they are few,
// else in a temporary file that has no name in any folder, so that it is gone with its
// descriptor whatever ends the request. One descriptor and at most memory_cap bytes a request.
class spool {
public:
    spool() = default;
    ~spool() {
        if (fd_ >= 0) close(fd_);
    }
    spool(const spool&) = delete;
    spool& operator=(const spool&) = delete;

    std::uint64_t size() const { return size_; }
    int fd() const { return fd_; }

    // False when the temporary file cannot be made or written.
    bool add(const char* data, std::size_t n) {
        if (fd_ < 0 && memory_.size() + n <= memory_cap) {
            memory_.insert(memory_.end(), data, data + n);
            size_ += n;
            return true;
        }
        if (!spill() || !write_all(data, n)) return false;
        size_ += n;
        return true;
    }

    // The bytes as a file the library's path calls open: /proc/self/fd/N of the temporary file.
    bool as_path(std::string& path) {
        if (!spill()) return false;
        path = "/proc/self/fd/" + std::to_string(fd_);
        return true;
    }

    long long read(std::uint64_t offset, void* buf, std::size_t len) const {
        if (fd_ >= 0) return pread_all(fd_, offset, buf, len);
        std::memcpy(buf, memory_.data() + offset, len);
        return static_cast<long long>(len);
    }

private:
    bool spill() {
        if (fd_ >= 0) return true;
        fd_ = temporary_fd();
        if (fd_ < 0) return false;
        const bool ok = write_all(reinterpret_cast<const char*>(memory_.data()), memory_.size());
        std::vector<unsigned char>().swap(memory_);
        return ok;
    }

    bool write_all(const char* p, std::size_t n) {
        while (n > 0) {
            const ssize_t w = write(fd_, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    // O_TMPFILE where the file system has it, else a named file removed at once.
    static int temporary_fd() {
        std::error_code ec;
        std::string dir = std::filesystem::temp_directory_path(ec).string();
        if (ec) dir = "/tmp";
        int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        std::string name = dir + "/tesmor-upload-XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) unlink(name.c_str());
        return fd;
    }

    std::vector<unsigned char> memory_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// One uploaded file: a range of its request's spool, from where its bytes began.
class upload_file {
public:
    upload_file(std::string name, spool& bytes) : name_(std::move(name)), spool_(bytes), start_(bytes.size()) {}

    const std::string& name() const { return name_; }
    std::uint64_t size() const { return size_; }

    bool add(const char* data, std::size_t n) {
        if (!spool_.add(data, n)) return false;
        size_ += n;
        return true;
    }

    // Entropy and carve read their one file, the spool's first, by its path and descriptor.
    bool as_path(std::string& path) { return start_ == 0 && spool_.as_path(path); }
    int fd() const { return spool_.fd(); }

    static long long read_at(void* ctx, std::uint64_t offset, void* buf, std::size_t len) {
        const auto& f = *static_cast<const upload_file*>(ctx);
        if (offset >= f.size_) return 0;
        len = static_cast<std::size_t>(std::min<std::uint64_t>(len, f.size_ - offset));
        return f.spool_.read(f.start_ + offset, buf, len);
    }

private:
    std::string name_;
    spool& spool_;
    std::uint64_t start_;
    std::uint64_t size_ = 0;
};

// A file opened under the root, read by ranges.
long long read_fd(void* ctx, std::uint64_t offset, void* buf, std::size_t len) {
    return pread_all(*static_cast<const int*>(ctx), offset, buf, len);
}

struct http_error {
    unsigned status = 0;   // 0: none
    std::string text;
};

std::string error_json(const http_error& e, const std::string& more = {}) {
    std::string s = "{\"error\": ";
    json_string(s, e.text);
    s += ", \"status\": " + std::to_string(e.status) + more + "}\n";
    return s;
}

enum class endpoint { identify, name, entropy, carve };

// The threads that identify, so that a long walk never holds up the threads that read and
// write connections. Stopping runs the jobs queued first, each of which answers its request.
class worker_pool {
public:
    // Up to n threads: as many as the system starts.
    explicit worker_pool(unsigned n) {
        try {
            for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    ~worker_pool() { stop(); }
    unsigned size() const { return static_cast<unsigned>(threads_.size()); }
    void post(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> l(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }
    void stop() {
        {
            std::lock_guard<std::mutex> l(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    void run() {
        for (;;) {
            std::unique_lock<std::mutex> l(mutex_);
            ready_.wait(l, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            l.unlock();
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// What an identification request asks for, from its query.
struct identify_request {
    identify_style style;
    tesmor_options options{};
    bool inside = false;
    tesmor_inside_options walk{};
};

struct server;

// One POST request while its body arrives.
struct request {
    endpoint what;
    identify_request ask;
    MHD_PostProcessor* post = nullptr;
    spool bytes;                         // every file's bytes, before the files that refer to them
    std::unique_ptr<upload_file> file;   // the file being received
    std::vector<std::unique_ptr<upload_file>> received_files;   // identification: the files received before it
    bool skipping = false;               // entropy and carve: a file after the first, dropped
    std::uint64_t received = 0;
    bool too_large = false;
    http_error error;
    clock_type::time_point start = clock_type::now();
    server* srv = nullptr;
    bool counted = true;   // holds a place among the requests in progress
    bool suspended = false;   // answered by a worker

    ~request() {
        if (post) MHD_destroy_post_processor(post);
    }
};

// Connections whose client is still sending a request's headers. libmicrohttpd's timeout
// counts idle time only, so a client that sends a byte a second would hold its connection for
// ever: a watcher shuts down every connection whose headers take longer than a request may.
class header_watch {
public:
    explicit header_watch(unsigned seconds) : seconds_(seconds) {}
    ~header_watch() { stop(); }
    header_watch(const header_watch&) = delete;
    header_watch& operator=(const header_watch&) = delete;

    // Starts the watcher's thread; false when it cannot start.
    bool start() {
        try {
            thread_ = std::thread([this] { watch(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void stop() {
        {
            std::lock_guard<std::mutex> g(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // libmicrohttpd's notice of a connection opened or closed.
    static void notify(void* cls, MHD_Connection* c, void** context, MHD_ConnectionNotificationCode code) {
        auto& w = *static_cast<header_watch*>(cls);
        std::lock_guard<std::mutex> g(w.lock_);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
            w.open_.push_front({info ? info->connect_fd : -1, clock_type::now(), true});
            *context = new std::list<watched>::iterator(w.open_.begin());
        } else if (*context) {
            auto* at = static_cast<std::list<watched>::iterator*>(*context);
            w.open_.erase(*at);
            delete at;
            *context = nullptr;
        }
    }

    // The connection's headers have come whole (reading), or its answer has gone and the next
    // request's headers may start (!reading).
    void headers(MHD_Connection* c, bool reading) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        if (!info || !info->socket_context) return;
        std::lock_guard<std::mutex> g(lock_);
        watched& w = **static_cast<std::list<watched>::iterator*>(info->socket_context);
        w.reading = reading;
        w.since = clock_type::now();
    }

private:
    struct watched {
        int fd;
        clock_type::time_point since;   // of the headers it is reading
        bool reading;
    };

    void watch() {
        std::unique_lock<std::mutex> g(lock_);
        while (!stopping_) {
            changed_.wait_for(g, std::chrono::milliseconds(250));
            const auto now = clock_type::now();
            for (watched& w : open_)
                if (w.reading && w.fd >= 0 && now - w.since > std::chrono::seconds(seconds_)) {
                    shutdown(w.fd, SHUT_RDWR);   // libmicrohttpd then closes it
                    w.reading = false;
                }
        }
    }

    unsigned seconds_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::list<watched> open_;
    bool stopping_ = false;
    std::thread thread_;
};

struct server {
    const server_settings& s;
    int root_fd = -1;
    std::string root_real;
    std::atomic<unsigned> active{0};
    worker_pool* workers = nullptr;
    header_watch* watch = nullptr;
};

// Headers every answer carries: no page but ours may run scripts, frame it or be sniffed.
void common_headers(const server& srv, MHD_Response* r) {
    MHD_add_response_header(r, "Content-Security-Policy",
                            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
                            "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(r, "X-Frame-Options", "DENY");
    if (!srv.s.cors_origin.empty()) {
        MHD_add_response_header(r, "Access-Control-Allow-Origin", srv.s.cors_origin.c_str());
        MHD_add_response_header(r, "Vary", "Origin");
    }
}

MHD_Result send(server& srv, MHD_Connection* c, unsigned status, const std::string& body, const char* type,
                MHD_Response* r = nullptr) {
    if (!r) r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!r) return MHD_NO;
    common_headers(srv, r);
    MHD_add_response_header(r, "Content-Type", type);
    MHD_add_response_header(r, "Cache-Control", "no-store");
    const MHD_Result ok = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return ok;
}

MHD_Result send_error(server& srv, MHD_Connection* c, const http_error& e, const std::string& more = {}) {
    if (e.status == MHD_HTTP_UNAUTHORIZED) {
        MHD_Response* r = nullptr;
        const std::string body = error_json(e, more);
        r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
        if (!r) return MHD_NO;
        MHD_add_response_header(r, "WWW-Authenticate", "Bearer");
        return send(srv, c, e.status, body, "application/json", r);
    }
    return send(srv, c, e.status, error_json(e, more), "application/json");
}

MHD_Result send_static(server& srv, MHD_Connection* c, const char* body, std::size_t size, const char* type) {
    MHD_Response* r = MHD_create_response_from_buffer(size, const_cast<char*>(body), MHD_RESPMEM_PERSISTENT);
    if (!r) return MHD_NO;
    common_headers(srv, r);
    MHD_add_response_header(r, "Content-Type", type);
    MHD_add_response_header(r, "Cache-Control", "no-cache");
    const MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, r);
    MHD_destroy_response(r);
    return ok;
}

const char* query(MHD_Connection* c, const char* key) { return MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, key); }

// A switch of the query: absent, "0" or "false" is off; present, "1", "true" or empty is on.
bool query_flag(MHD_Connection* c, const char* key, bool& on, http_error& e) {
    const char* v = query(c, key);
    if (!v) {
        // "?detail" without a value is listed with a null value.
        on = MHD_lookup_connection_value_n(c, MHD_GET_ARGUMENT_KIND, key, std::strlen(key), nullptr, nullptr) == MHD_YES;
        return true;
    }
    const std::string t = v;
    if (t.empty() || t == "1" || t == "true") on = true;
    else if (t == "0" || t == "false") on = false;
    else {
        e = {MHD_HTTP_BAD_REQUEST, std::string("invalid value '") + t + "' for " + key + " (0 or 1)"};
        return false;
    }
    return true;
}

// A whole number from 1 to most, as typed: digits only.
bool parse_number(const char* text, std::uint64_t most, std::uint64_t& out) {
    if (!text || !*text || std::strlen(text) > 19 || std::strspn(text, "0123456789") != std::strlen(text)) return false;
    out = std::strtoull(text, nullptr, 10);
    return out >= 1 && out <= most;
}

// The options of /identify: detail, explain, inside=N, min_confidence, deep, sfx, modern.
bool identify_query(const server& srv, MHD_Connection* c, identify_request& q, http_error& e) {
    q.style.format = identify_format::json;
    bool deep = false, sfx = false, modern = false;
    if (!query_flag(c, "detail", q.style.detail, e) || !query_flag(c, "explain", q.style.explain, e) ||
        !query_flag(c, "deep", deep, e) || !query_flag(c, "sfx", sfx, e) || !query_flag(c, "modern", modern, e))
        return false;
    q.options.size = sizeof q.options;
    q.options.flags = (deep ? unsigned(TESMOR_DEEP) : 0u) | (sfx ? unsigned(TESMOR_FORCE_SFX) : 0u);
    q.options.extra = modern ? srv.s.extra_modern : srv.s.extra;
    if (const char* level = query(c, "min_confidence")) {
        const std::string t = level;
        if (t == "low") q.options.min_confidence = 0;
        else if (t == "medium") q.options.min_confidence = TESMOR_CONFIDENCE_MEDIUM;
        else if (t == "high") q.options.min_confidence = TESMOR_CONFIDENCE_HIGH;
        else {
            e = {MHD_HTTP_BAD_REQUEST, "invalid confidence level '" + t + "' (low, medium or high)"};
            return false;
        }
    }
    if (const char* inside = query(c, "inside")) {
        std::uint64_t depth = 0;
        if (!parse_number(inside, UINT64_MAX, depth)) {
            e = {MHD_HTTP_BAD_REQUEST, std::string("invalid depth '") + inside + "' for inside (1 to 16)"};
            return false;
        }
        q.inside = true;
        q.walk.size = sizeof q.walk;
        q.walk.depth = static_cast<unsigned>(std::min<std::uint64_t>(depth, 16));
        q.walk.max_depth = std::min(q.walk.depth, srv.s.max_depth);
        q.walk.max_members = srv.s.max_members;
        q.walk.max_bytes = srv.s.max_bytes;
        q.walk.threads = 1;   // the requests share the processors already
    }
    return true;
}

// The records of one file read by ranges: its answer and, when asked, the walk inside it.
std::string identify_records(const identify_request& q, const std::string& name, std::uint64_t size, tesmor_read_fn read,
                             void* ctx, int* code_out = nullptr) {
    tesmor_match m{};
    m.size = sizeof m;
    tesmor_detail d{};
    d.size = sizeof d;
    tesmor_options options = q.options;
    if (q.style.detail || q.style.analyze) options.detail = &d;
    if (!q.inside) {
        const int code = tesmor_identify_reader_ex(size, read, ctx, &options, &m);
        if (code_out) *code_out = code;
        return identify_line(q.style, name, code, m, &d).out;
    }
    // The walk gives the file's answer before its first record, from its one examination; a
    // type still null says the file could not be examined.
    tesmor_inside_options walk = q.walk;
    walk.answer = &m;
    printed members;
    inside_lines out{q.style, name, members};
    const int e = tesmor_inside_reader(size, read, ctx, name.c_str(), &options, &walk, add_inside_line, &out);
    if (code_out) *code_out = m.type ? TESMOR_OK : e;
    return walked_lines(q.style, name, e, m, &d, members).out;
}

// The last component of a name a client sent, for the names of downloads.
std::string base_name(const std::string& name) {
    const std::size_t slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    return base.empty() ? "upload" : base;
}

// Content-Disposition for a download: an ASCII fallback and the UTF-8 name percent-encoded.
std::string disposition(const std::string& name) {
    std::string plain, encoded;
    static const char hex[] = "0123456789ABCDEF";
    for (const unsigned char c : name) {
        const bool safe = std::isalnum(c) || c == '.' || c == '-' || c == '_';
        plain += safe ? static_cast<char>(c) : '_';
        if (safe) encoded += static_cast<char>(c);
        else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

// The records of every file of an identification request, in the order they came.
MHD_Result answer_identify(server& srv, MHD_Connection* c, request& r) {
    if (r.received_files.empty()) return send_error(srv, c, {MHD_HTTP_BAD_REQUEST, "no file in the request"});
    std::string out;
    for (const auto& f : r.received_files) out += identify_records(r.ask, f->name(), f->size(), upload_file::read_at, f.get());
    return send(srv, c, MHD_HTTP_OK, out, "application/x-ndjson");
}

MHD_Result answer_entropy(server& srv, MHD_Connection* c, request& r) {
    upload_file& f = *r.file;
    std::string path;
    if (!f.as_path(path)) return send_error(srv, c, {MHD_HTTP_INSUFFICIENT_STORAGE, "cannot spool the upload"});
    bool svg = false;
    http_error e;
    if (!query_flag(c, "svg", svg, e)) return send_error(srv, c, e);
    std::uint64_t block_size = 0;
    if (const char* b = query(c, "blocks"); b && !parse_number(b, UINT64_MAX >> 1, block_size))
        return send_error(srv, c, {MHD_HTTP_BAD_REQUEST, std::string("invalid block size '") + b + "'"});
    const std::uint64_t plot_blocks = block_size ? block_size : svg ? plot_block_size(f.size()) : 0;
    std::vector<entropy_block> blocks;
    tesmor_entropy m{};
    m.size = sizeof m;
    const auto keep = [](void* ctx, std::uint64_t offset, std::uint64_t length, double entropy) {
        static_cast<std::vector<entropy_block>*>(ctx)->push_back({offset, length, entropy});
    };
    const int code = tesmor_entropy_path(path.c_str(), 1, plot_blocks, keep, &blocks, &m);
    if (code != TESMOR_OK)
        return send_error(srv, c,
                          {code == TESMOR_E_EMPTY ? unsigned(MHD_HTTP_UNPROCESSABLE_CONTENT) : unsigned(MHD_HTTP_INTERNAL_SERVER_ERROR),
                           tesmor_strerror(code)});
    if (svg) return send(srv, c, MHD_HTTP_OK, svg_plot(f.name(), m.length, plot_blocks, blocks), "image/svg+xml");
    return send(srv, c, MHD_HTTP_OK, entropy_json(f.name(), m, block_size ? &blocks : nullptr), "application/json");
}

MHD_Result answer_carve(server& srv, MHD_Connection* c, request& r) {
    upload_file& f = *r.file;
    std::string path;
    if (!f.as_path(path)) return send_error(srv, c, {MHD_HTTP_INSUFFICIENT_STORAGE, "cannot spool the upload"});
    bool overlay = false;
    http_error e;
    if (!query_flag(c, "overlay", overlay, e)) return send_error(srv, c, e);
    tesmor_carve_hit hit{};
    hit.size = sizeof hit;
    int code;
    if (overlay) {
        code = tesmor_carve_overlay(path.c_str(), &hit);
    } else {
        std::uint64_t from = 0;
        const char* text = query(c, "from");
        if (text && tesmor_parse_offset(text, &from) != TESMOR_OK)
            return send_error(srv, c, {MHD_HTTP_BAD_REQUEST, std::string("invalid offset '") + text + "' (up to 16 hexadecimal digits)"});
        code = tesmor_carve_search(path.c_str(), from, 1, &hit);
    }
    if (code != TESMOR_OK) return send_error(srv, c, {MHD_HTTP_UNPROCESSABLE_CONTENT, tesmor_strerror(code)});
    char name[4096];
    if (tesmor_carve_output_name(base_name(f.name()).c_str(), &hit, name, sizeof name) != TESMOR_OK)
        return send_error(srv, c, {MHD_HTTP_BAD_REQUEST, "the file's name is too long"});
    const int fd = dup(f.fd());   // the answer owns its own descriptor, closed once it is sent
    if (fd < 0) return send_error(srv, c, {MHD_HTTP_SERVICE_UNAVAILABLE, "out of descriptors"});
    MHD_Response* resp = MHD_create_response_from_fd_at_offset64(f.size() - hit.offset, fd, static_cast<int64_t>(hit.offset));
    if (!resp) {
        close(fd);
        return MHD_NO;
    }
    MHD_add_response_header(resp, "Content-Disposition", disposition(name).c_str());
    MHD_add_response_header(resp, "X-Tesmor-Kind", hit.name);
    MHD_add_response_header(resp, "X-Tesmor-Offset", std::to_string(hit.offset).c_str());
    return send(srv, c, MHD_HTTP_OK, {}, "application/octet-stream", resp);
}

// Multipart fields: each field with a file name is a file; other fields are ignored.
MHD_Result on_part(void* cls, MHD_ValueKind, const char*, const char* filename, const char*, const char*, const char* data,
                   std::uint64_t off, std::size_t size) {
    auto& r = *static_cast<request*>(cls);
    if (!filename) return MHD_YES;
    // A part starts at offset 0; libmicrohttpd may call once with no bytes before a part's
    // first bytes, and calls so only once a part, so a second empty call is the next part.
    if (off == 0 && (!r.file || r.file->size() > 0 || size == 0 || r.file->name() != filename)) {
        if (r.what != endpoint::identify && r.file) r.skipping = true;   // entropy and carve take the first file
        else if (r.file) r.received_files.push_back(std::move(r.file));
        if (!r.skipping) r.file = std::make_unique<upload_file>(filename, r.bytes);
    }
    if (r.skipping) return MHD_YES;
    if (size && !r.file->add(data, size)) {
        r.error = {MHD_HTTP_INSUFFICIENT_STORAGE, "cannot spool the upload"};
        return MHD_NO;
    }
    return MHD_YES;
}

bool equal_in_constant_time(const std::string& a, const std::string& b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i % (b.empty() ? 1 : b.size())]);
    return diff == 0 && !b.empty();
}

bool authorized(const server& srv, MHD_Connection* c) {
    if (srv.s.token.empty()) return true;
    const char* h = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    if (!h || std::strncmp(h, "Bearer ", 7) != 0) return false;
    return equal_in_constant_time(h + 7, srv.s.token);
}

// Opens name under the root without leaving it: no absolute name, no "..", no link that leads
// out (the kernel's RESOLVE_BENEATH; where it lacks openat2, the resolved path's prefix).
int open_under_root(const server& srv, const std::string& name, http_error& e) {
    const auto outside = [&] {
        e = {MHD_HTTP_FORBIDDEN, "the name leads outside the served folder"};
        return -1;
    };
    if (name.empty() || name[0] == '/') return outside();
    for (std::size_t at = 0; at <= name.size();) {
        std::size_t end = name.find('/', at);
        if (end == std::string::npos) end = name.size();
        if (name.compare(at, end - at, "..") == 0) return outside();
        at = end + 1;
    }
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(syscall(SYS_openat2, srv.root_fd, name.c_str(), &how, sizeof how));
    // ENOSYS: a kernel before 5.6; EPERM: a system call filter that does not know openat2.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
        char resolved[PATH_MAX];
        const std::string full = srv.root_real + "/" + name;
        if (!realpath(full.c_str(), resolved)) return -1;
        if (std::strncmp(resolved, srv.root_real.c_str(), srv.root_real.size()) != 0 ||
            resolved[srv.root_real.size()] != '/')
            return outside();
        fd = open(resolved, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    }
    if (fd < 0 && errno == EXDEV) return outside();
    return fd;
}

MHD_Result answer_name(server& srv, MHD_Connection* c) {
    if (srv.root_fd < 0) return send_error(srv, c, {MHD_HTTP_NOT_FOUND, "no folder is served (tesmor serve --root DIR)"});
    http_error e;
    identify_request q;
    if (!identify_query(srv, c, q, e)) return send_error(srv, c, e);
    const char* given = query(c, "name");
    if (!given) return send_error(srv, c, {MHD_HTTP_BAD_REQUEST, "GET /identify needs ?name=PATH (or POST a file)"});
    const std::string name = given;
    const int fd = open_under_root(srv, name, e);
    if (e.status) return send_error(srv, c, e);
    const auto record = [&](int code, unsigned status) {
        tesmor_match m{};
        return send(srv, c, status, identify_line(q.style, name, code, m).out, "application/x-ndjson");
    };
    if (fd < 0) return record(TESMOR_E_OPEN, MHD_HTTP_NOT_FOUND);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool dir = S_ISDIR(st.st_mode);
        close(fd);
        return record(dir ? TESMOR_E_IS_DIRECTORY : TESMOR_E_NOT_REGULAR, MHD_HTTP_UNPROCESSABLE_CONTENT);
    }
    int fd_copy = fd;
    int code = TESMOR_OK;
    const std::string out = identify_records(q, name, static_cast<std::uint64_t>(st.st_size), read_fd, &fd_copy, &code);
    close(fd);
    return send(srv, c, code == TESMOR_OK ? MHD_HTTP_OK : MHD_HTTP_INTERNAL_SERVER_ERROR, out, "application/x-ndjson");
}

std::string formats_json() {
    std::string s = "[";
    tesmor_row r{};
    r.size = sizeof r;
    for (std::size_t i = 0; tesmor_row_get(i, &r) == TESMOR_OK; ++i) {
        s += i ? ",\n" : "\n";
        s += "{\"table\": \"";
        s += r.table == TESMOR_TABLE_SFX ? "sfx" : r.table == TESMOR_TABLE_HEADER ? "header" : "tail";
        s += "\", \"row\": " + std::to_string(r.row) + ", \"type\": ";
        json_string(s, r.type);
        s += ", \"extension\": ";
        json_string(s, r.extension);
        s += ", \"credit\": ";
        json_string(s, r.credit);
        s += ", \"mime\": ";
        json_string(s, r.mime);
        s += "}";
    }
    return s + "\n]\n";
}

std::string families_json() {
    std::string s = "[";
    tesmor_family f{};
    f.size = sizeof f;
    const auto text_or_null = [&](const char* v) {
        if (v) json_string(s, v);
        else s += "null";
    };
    for (std::size_t i = 0; tesmor_family_get(i, &f) == TESMOR_OK; ++i) {
        s += i ? ",\n" : "\n";
        s += "{\"family\": ";
        json_string(s, f.name);
        s += ", \"description\": ";
        json_string(s, f.description);
        s += ", \"unpack\": ";
        text_or_null(f.unpack);
        s += ", \"silent\": ";
        text_or_null(f.silent);
        s += "}";
    }
    return s + "\n]\n";
}

MHD_Result answer(server& srv, MHD_Connection* c, request& r) {
    switch (r.what) {
    case endpoint::identify: return answer_identify(srv, c, r);
    case endpoint::name: return answer_name(srv, c);
    case endpoint::entropy: return answer_entropy(srv, c, r);
    case endpoint::carve: return answer_carve(srv, c, r);
    }
    return MHD_NO;
}

// A suspended connection's answer, queued from a worker; MHD sends it once resumed.
// Frees the request's place once its answer is queued, before the client can read it, so
// that a client sending its next request on reading an answer is never refused for its own.
void release(server& srv, request& r) {
    if (!r.counted) return;
    r.counted = false;
    srv.active.fetch_sub(1);
}

void answer_on_worker(server& srv, MHD_Connection* c, request& r) {
    if (answer(srv, c, r) != MHD_YES) send_error(srv, c, {MHD_HTTP_INTERNAL_SERVER_ERROR, "no memory for the answer"});
    release(srv, r);
    MHD_resume_connection(c);
}

// A request whose headers are read (one without a body: on the call that ends it): answers
// what needs no upload, or makes the request's state for one.
MHD_Result begin(server& srv, MHD_Connection* c, const std::string& url, const std::string& method, void** state) {
    const bool get = method == "GET" || method == "HEAD";
    if (method == "OPTIONS" && !srv.s.cors_origin.empty()) {
        MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        if (!r) return MHD_NO;
        MHD_add_response_header(r, "Access-Control-Allow-Methods", "GET, POST");
        MHD_add_response_header(r, "Access-Control-Allow-Headers", "Authorization, Content-Type");
        MHD_add_response_header(r, "Access-Control-Max-Age", "600");
        return send(srv, c, MHD_HTTP_NO_CONTENT, {}, "text/plain", r);
    }
    // The page itself holds nothing but code; the answers need the token.
    if (get && url == "/") return send_static(srv, c, page_html, sizeof page_html - 1, "text/html; charset=utf-8");
    if (get && url == "/page.js") return send_static(srv, c, page_js, sizeof page_js - 1, "text/javascript; charset=utf-8");
    if (get && url == "/page.css") return send_static(srv, c, page_css, sizeof page_css - 1, "text/css; charset=utf-8");
    if (get && url == "/healthz") return send(srv, c, MHD_HTTP_OK, "{\"status\": \"ok\"}\n", "application/json");

    const bool known = url == "/identify" || url == "/entropy" || url == "/carve" || url == "/version" ||
                       url == "/formats" || url == "/families";
    if (!known) return send_error(srv, c, {MHD_HTTP_NOT_FOUND, "no such page"});
    if (!authorized(srv, c)) return send_error(srv, c, {MHD_HTTP_UNAUTHORIZED, "a bearer token is needed (Authorization: Bearer TOKEN)"});
    const bool post_only = url == "/entropy" || url == "/carve";
    const bool get_only = url == "/version" || url == "/formats" || url == "/families";
    if ((post_only && method != "POST") || (get_only && !get) || (!get && method != "POST")) {
        const std::string allowed = post_only ? "POST" : get_only ? "GET, HEAD" : "GET, HEAD, POST";
        MHD_Response* r = nullptr;
        const std::string body = error_json({MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed"});
        r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
        if (!r) return MHD_NO;
        MHD_add_response_header(r, "Allow", allowed.c_str());
        return send(srv, c, MHD_HTTP_METHOD_NOT_ALLOWED, body, "application/json", r);
    }
    if (url == "/version")
        return send(srv, c, MHD_HTTP_OK, std::string("{\"version\": \"") + tesmor_version() + "\"}\n", "application/json");
    if (url == "/formats") return send(srv, c, MHD_HTTP_OK, formats_json(), "application/json");
    if (url == "/families") return send(srv, c, MHD_HTTP_OK, families_json(), "application/json");

    // Identification of a name, and every upload, count against the requests in progress.
    if (srv.active.fetch_add(1) >= srv.s.max_requests) {
        srv.active.fetch_sub(1);
        return send_error(srv, c, {MHD_HTTP_SERVICE_UNAVAILABLE, "too many requests in progress"},
                          ", \"limit\": " + std::to_string(srv.s.max_requests));
    }
    auto r = std::make_unique<request>();
    r->srv = &srv;
    r->what = get ? endpoint::name : url == "/identify" ? endpoint::identify : url == "/entropy" ? endpoint::entropy : endpoint::carve;
    if (get) {
        // The file may be large and its walk long: it is read on a worker.
        request& job = *r;
        *state = r.release();
        MHD_suspend_connection(c);
        srv.workers->post([&srv, c, &job] { answer_on_worker(srv, c, job); });
        return MHD_YES;
    }
    http_error e;
    if (r->what == endpoint::identify && !identify_query(srv, c, r->ask, e)) {
        srv.active.fetch_sub(1);
        return send_error(srv, c, e);
    }
    if (const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
        std::uint64_t n = 0;
        if (parse_number(length, UINT64_MAX, n) && n > srv.s.max_upload) {
            srv.active.fetch_sub(1);
            return send_error(srv, c, {MHD_HTTP_CONTENT_TOO_LARGE, "upload too large"},
                              ", \"limit\": " + std::to_string(srv.s.max_upload));
        }
    }
    const char* type = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
    if (type && std::strncmp(type, "multipart/form-data", 19) == 0) {
        r->post = MHD_create_post_processor(c, 64 * 1024, on_part, r.get());
        if (!r->post) {
            srv.active.fetch_sub(1);
            return send_error(srv, c, {MHD_HTTP_BAD_REQUEST, "malformed multipart body (no boundary)"});
        }
    } else {
        const char* name = query(c, "filename");
        r->file = std::make_unique<upload_file>(name && *name ? name : "upload", r->bytes);
    }
    *state = r.release();
    return MHD_YES;
}

MHD_Result complete(server& srv, MHD_Connection* c, request& r);

// The state of a request without a body between its two calls.
char headers_read;

MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                      const char* upload_data, std::size_t* upload_size, void** state) {
    auto& srv = *static_cast<server*>(cls);
    if (!*state) srv.watch->headers(c, false);
    // A request without a body is answered on the call that ends it: answered on the first,
    // libmicrohttpd sends it only on its next turn, a millisecond later.
    if (!*state && *upload_size == 0 && std::strcmp(method, "POST") != 0) {
        *state = &headers_read;
        return MHD_YES;
    }
    if (*state == &headers_read) {
        *state = nullptr;
        return begin(srv, c, url, method, state);
    }
    if (!*state) return begin(srv, c, url, method, state);
    auto& r = *static_cast<request*>(*state);
    if (*upload_size) {
        const std::size_t n = *upload_size;
        *upload_size = 0;
        if (clock_type::now() - r.start > std::chrono::seconds(srv.s.request_seconds)) return MHD_NO;
        r.received += n;
        if (r.received > srv.s.max_upload) r.too_large = true;
        if (r.too_large || r.error.status) return MHD_YES;   // the rest is read and dropped
        if (r.post) {
            if (MHD_post_process(r.post, upload_data, n) != MHD_YES && !r.error.status)
                r.error = {MHD_HTTP_BAD_REQUEST, "malformed multipart body"};
        } else if (!r.file->add(upload_data, n)) {
            r.error = {MHD_HTTP_INSUFFICIENT_STORAGE, "cannot spool the upload"};
        }
        return MHD_YES;
    }
    const MHD_Result result = complete(srv, c, r);
    if (!r.suspended) release(srv, r);
    return result;
}

// The call that ends a request's upload: its answer, at once or from a worker.
MHD_Result complete(server& srv, MHD_Connection* c, request& r) {
    if (r.too_large)
        return send_error(srv, c, {MHD_HTTP_CONTENT_TOO_LARGE, "upload too large"},
                          ", \"limit\": " + std::to_string(srv.s.max_upload));
    // The processor hands over the last part's bytes it holds when it is ended.
    if (r.post) {
        const MHD_Result complete = MHD_destroy_post_processor(r.post);
        r.post = nullptr;
        if (complete != MHD_YES && !r.error.status) r.error = {MHD_HTTP_BAD_REQUEST, "malformed multipart body"};
    }
    if (r.error.status) return send_error(srv, c, r.error);
    if (r.what == endpoint::identify && r.file) r.received_files.push_back(std::move(r.file));
    if (r.what != endpoint::identify && !r.file) return send_error(srv, c, {MHD_HTTP_BAD_REQUEST, "no file in the request"});
    // Small uploads without a walk are answered at once; the rest on a worker.
    if (r.what == endpoint::identify && !r.ask.inside && r.received <= memory_cap) return answer(srv, c, r);
    r.suspended = true;
    MHD_suspend_connection(c);
    srv.workers->post([&srv, c, &r] { answer_on_worker(srv, c, r); });
    return MHD_YES;
}

void on_completed(void* cls, MHD_Connection* c, void** state, MHD_RequestTerminationCode) {
    static_cast<server*>(cls)->watch->headers(c, true);
    if (!*state || *state == &headers_read) return;
    auto* r = static_cast<request*>(*state);
    release(*static_cast<server*>(cls), *r);
    delete r;
    *state = nullptr;
}

int listen_socket(const server_settings& s, std::uint16_t& port) {
    sockaddr_storage addr{};
    socklen_t len;
    const bool v6 = s.host.find(':') != std::string::npos;
    if (v6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(addr);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(s.port);
        if (inet_pton(AF_INET6, s.host.c_str(), &a.sin6_addr) != 1) return -1;
        len = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(addr);
        a.sin_family = AF_INET;
        a.sin_port = htons(s.port);
        if (inet_pton(AF_INET, s.host.c_str(), &a.sin_addr) != 1) return -1;
        len = sizeof a;
    }
    const int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 1024) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(addr).sin6_port : reinterpret_cast<sockaddr_in&>(addr).sin_port);
    return fd;
}

}  // namespace

bool is_loopback(const std::string& host) {
    in_addr a4{};
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    return inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

int serve(const server_settings& settings) {
    server srv{settings, -1, {}, {0}};
    if (!settings.root.empty()) {
        char resolved[PATH_MAX];
        srv.root_fd = realpath(settings.root.c_str(), resolved) ? open(resolved, O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
        if (srv.root_fd < 0) {
            report("cannot open the folder to serve '" + settings.root + "': " + std::strerror(errno));
            return exit_failed;
        }
        srv.root_real = resolved;
    }
    // Each connection is a descriptor, and an upload past memory_cap one more.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // libarchive turns ZIP members' DOS times into local time; a named zone file is read once.
    setenv("TZ", ":/etc/localtime", 0);

    // The signals are taken by sigwait below, so every thread started from here blocks them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::uint16_t port = 0;
    const int fd = listen_socket(settings, port);
    if (fd < 0) {
        report("cannot listen on " + settings.host + ":" + std::to_string(settings.port) + ": " + std::strerror(errno));
        return exit_failed;
    }
    // Under a limit on the address space, fewer threads than asked, each with room for its work:
    // a worker's walk may hold members up to its spill bound; a connection's thread identifies
    // small uploads itself.
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const unsigned readers = threads_within_memory(processors, std::uint64_t{2} << 20);
    worker_pool workers(threads_within_memory(settings.threads ? settings.threads : std::max(4u, 2 * processors),
                                              std::uint64_t{80} << 20));
    if (workers.size() == 0) {
        close(fd);
        report("cannot start the HTTP server: no thread to answer requests");
        return exit_failed;
    }
    srv.workers = &workers;
    header_watch watch(settings.request_seconds);
    srv.watch = &watch;
    if (!watch.start()) {
        close(fd);
        report("cannot start the HTTP server: no thread to watch its connections");
        return exit_failed;
    }
    const bool v6 = settings.host.find(':') != std::string::npos;
    MHD_Daemon* d = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | (v6 ? MHD_USE_IPv6 : 0), 0, nullptr, nullptr, on_request, &srv,
        MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_THREAD_POOL_SIZE, readers, MHD_OPTION_CONNECTION_LIMIT,
        settings.max_connections, MHD_OPTION_CONNECTION_TIMEOUT, settings.request_seconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(64 * 1024), MHD_OPTION_THREAD_STACK_SIZE,
        static_cast<std::size_t>(8 << 20), MHD_OPTION_NOTIFY_COMPLETED, on_completed, &srv, MHD_OPTION_NOTIFY_CONNECTION,
        header_watch::notify, &watch, MHD_OPTION_END);
    if (!d) {
        close(fd);
        report("cannot start the HTTP server");
        return exit_failed;
    }
    const std::string shown = v6 ? "[" + settings.host + "]" : settings.host;
    std::fprintf(stderr, "tesmor: serving on http://%s:%u/\n", shown.c_str(), port);
    std::fflush(stderr);
    int signal_number = 0;
    while (sigwait(&stop, &signal_number) != 0) {
    }
    // No new connections; the answers being made are finished and sent before the end.
    const int listening = MHD_quiesce_daemon(d);
    workers.stop();
    MHD_stop_daemon(d);
    if (listening >= 0) close(listening);
    if (srv.root_fd >= 0) close(srv.root_fd);
    std::fprintf(stderr, "tesmor: stopped\n");
    return exit_ok;
}
