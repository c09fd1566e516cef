// InstallShield's cabinets (data1.hdr, data1.cab, data2.cab, ...) through libunshield, which
// opens a cabinet only by its file's name, finding the rest of the set beside it, and saves a
// member only into a file it opens by name. A cabinet on disk is opened where it is; one the
// walk holds in memory (a single-file cabinet inside another archive) is written into a
// private folder first. Each member is saved, on a thread of the container's, into a named
// pipe in that folder under a name of ours, whatever name the cabinet gives it: the walk reads
// it as it is extracted, nothing of it lands on disk, and a walk that stops early (a limit, or
// a member it needs no more of) stops the extraction there, however much more a damaged or
// hostile cabinet would make. Where the system has no such pipes (Windows), the member is
// saved whole into a file there, then read and removed.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/containers/formats.h"
#include "core/file.h"
#include "core/libraries.h"
#include "engine/formats/installshield.h"
#include "tesmor/tesmor_errors.h"

namespace {

constexpr std::size_t piece = 65536;
// What of a cabinet is read to check its descriptor: a header file whole (real ones take a few
// hundred KiB), a cabinet holding its descriptor up to this far.
constexpr std::uint64_t max_descriptor = std::uint64_t{64} << 20;

class cabinet_container final : public container_reader {
public:
    cabinet_container(const unshield_api& us, std::uint64_t write_bound) : us_(us), write_bound_(write_bound) {}
    ~cabinet_container() override {
        close_member();
        stop_saver();
        if (u_) us_.unshield_close(u_);
        if (!folder_.empty()) temp_folder_remove(folder_);
    }

    // Opens the cabinet at path, or (path null) src written into the private folder as name.
    open_result open(const char* path, const byte_source& src, std::string_view name, std::string* reason) {
        if (!temp_folder_make(&folder_)) {
            *reason = "no temporary folder to read it through";
            return open_result::damaged;
        }
        std::string copy;
        if (!path) {
            if (!write_copy(src, name, &copy)) {
                *reason = read_failed() ? "cannot read the data" : "no room for the cabinet in a temporary folder";
                return open_result::damaged;
            }
            path = copy.c_str();
        }
        // Its messages go to standard error, which is the front ends' to write: none, once for all.
        static std::once_flag quiet;
        std::call_once(quiet, [this] { us_.unshield_set_log_level(UNSHIELD_LOG_LEVEL_LOWEST); });
        std::string cabinet;
        pipe_ = folder_ + "/member";
        if (!library_path(path, &cabinet) || !library_path(pipe_.c_str(), &save_to_)) {
            *reason = "its name cannot be handed to libunshield";
            return open_result::damaged;
        }
        u_ = us_.unshield_open(cabinet.c_str());
        if (!u_) {
            *reason = "no file list: not a cabinet unshield reads, or its data1.hdr is not beside it";
            return open_result::damaged;
        }
        count_ = us_.unshield_file_count(u_);
        return open_result::ok;
    }

    step next(member_entry& e) override {
        close_member();
        started_ = false;
        if (++index_ >= count_) return step::end;
        valid_ = us_.unshield_file_is_valid(u_, index_);
        const int dir = us_.unshield_file_directory(u_, index_);
        const char* folder = dir >= 0 && dir < us_.unshield_directory_count(u_) ? us_.unshield_directory_name(u_, dir) : nullptr;
        const char* file = us_.unshield_file_name(u_, index_);
        e.name.clear();
        if (folder && *folder) e.name.append(folder).push_back('/');
        if (file && *file) e.name.append(file);
        else e.name.append("#").append(std::to_string(index_));
        for (char& c : e.name)
            if (c == '\\') c = '/';
        e.size = valid_ ? static_cast<std::int64_t>(us_.unshield_file_size(u_, index_)) : -1;
        e.encrypted = false;
        return step::ok;
    }

    step read(const unsigned char** data, std::size_t* n) override {
        if (index_ < 0 || index_ >= count_) return step::end;
        if (!started_) {
            started_ = true;
            if (!valid_) return fail(step::failed, "not a valid file of the cabinet");
            if (const char* why = start_saving()) return fail(step::failed, why);
        }
        if (whole_) {
            const long long got = file_read_at(saved_file_, at_, buf_.get(), piece);
            if (got <= 0) {
                close_member();
                return got == 0 ? step::end : fail(step::failed, "cannot read it back");
            }
            at_ += static_cast<std::uint64_t>(got);
            *data = buf_.get();
            *n = static_cast<std::size_t>(got);
            return step::ok;
        }
        if (!reading_) return step::end;
        const long long got = pipe_read(pipe_end_, buf_.get(), piece);
        if (got > 0) {
            *data = buf_.get();
            *n = static_cast<std::size_t>(got);
            return step::ok;
        }
        // Every writer has gone (the extraction ended, and says whether all of it came), or
        // the pipe failed.
        close_member();
        return got == 0 && saved_ ? step::end : fail(step::failed, "cannot be extracted");
    }

private:
    // The member's extraction into the pipe, on the saver's thread; why it could not start, or null.
    const char* start_saving() {
        if (!buf_) buf_ = std::make_unique_for_overwrite<unsigned char[]>(piece);
        if (!pipe_make(pipe_.c_str())) return save_whole();
        if (!saver_.joinable()) {
            try {
                saver_ = std::thread([this] { save_members(); });
            } catch (...) {
                file_remove(pipe_.c_str());
                return "no thread to extract it on";
            }
        }
        // A writing end the saver closes once libunshield is done (whether it opened the pipe or
        // failed before it did) keeps the pipe open until then.
        sys_file keep;
        if (pipe_open_read(pipe_.c_str(), &pipe_end_) != TESMOR_OK) {
            file_remove(pipe_.c_str());
            return "no pipe to read it through";
        }
        if (pipe_open_write(pipe_.c_str(), &keep) != TESMOR_OK) {
            file_close(pipe_end_);
            file_remove(pipe_.c_str());
            return "no pipe to read it through";
        }
        reading_ = true;
        {
            std::lock_guard<std::mutex> g(lock_);
            job_ = index_;
            job_end_ = keep;
            done_ = saved_ = false;
        }
        changed_.notify_all();
        return nullptr;
    }

    // The saver's thread: each member asked for, into the pipe, until the container closes.
    void save_members() {
        pipe_writes_fail_quietly();
        std::unique_lock<std::mutex> g(lock_);
        for (;;) {
            changed_.wait(g, [this] { return job_ >= 0 || quit_; });
            if (quit_) return;
            const int index = job_;
            const sys_file keep = job_end_;
            job_ = -1;
            g.unlock();
            const bool saved = us_.unshield_file_save(u_, index, save_to_.c_str());
            g.lock();
            saved_ = saved;
            done_ = true;
            // Done before the pipe's last writing end goes: the reader that sees the end sees it done.
            file_close(keep);
            changed_.notify_all();
        }
    }

    // The member saved whole into the folder, then read from there; why it could not be, or null.
    const char* save_whole() {
        if (!us_.unshield_file_save(u_, index_, save_to_.c_str()) ||
            file_open(pipe_.c_str(), path_text::utf8, &saved_file_) != TESMOR_OK) {
            file_remove(pipe_.c_str());
            return "cannot be extracted";
        }
        whole_ = true;
        at_ = 0;
        return nullptr;
    }

    // Ends the member's extraction, wherever it is. With no reader left, libunshield's next
    // write into the pipe fails; and an open of the pipe it waits in (or comes to later) goes
    // through each time a reader of ours comes and goes, until it has given up.
    void close_member() {
        if (whole_) {
            file_close(saved_file_);
            file_remove(pipe_.c_str());
            whole_ = false;
        }
        if (!reading_) return;
        file_close(pipe_end_);
        reading_ = false;
        std::unique_lock<std::mutex> g(lock_);
        while (!changed_.wait_for(g, std::chrono::milliseconds(1), [this] { return done_; })) {
            g.unlock();
            sys_file release;
            if (pipe_open_read(pipe_.c_str(), &release) == TESMOR_OK) file_close(release);
            g.lock();
        }
        g.unlock();
        file_remove(pipe_.c_str());
    }

    void stop_saver() {
        if (!saver_.joinable()) return;
        {
            std::lock_guard<std::mutex> g(lock_);
            quit_ = true;
        }
        changed_.notify_all();
        saver_.join();
    }

    // src into the folder as name (data1.cab when the name is none a file may have).
    bool write_copy(const byte_source& src, std::string_view name, std::string* path) {
        if (src.size < 0 || static_cast<std::uint64_t>(src.size) > write_bound_) return false;
        *path = folder_ + "/" + (plain_file_name(name) ? std::string(name) : std::string("data1.cab"));
        sys_file out;
        if (file_create(path->c_str(), &out) != TESMOR_OK) return false;
        auto buf = std::make_unique_for_overwrite<unsigned char[]>(piece);
        bool ok = true;
        for (std::uint64_t at = 0; ok && at < static_cast<std::uint64_t>(src.size);) {
            const long long got = read_at(src, at, buf.get(), piece);
            ok = got > 0 && file_write(out, buf.get(), static_cast<std::size_t>(got));
            at += got > 0 ? static_cast<std::uint64_t>(got) : 0;
        }
        file_close(out);
        return ok;
    }

    const unshield_api& us_;
    std::uint64_t write_bound_;
    Unshield* u_ = nullptr;
    std::string folder_, pipe_;   // the private folder; the member's pipe (or file) in it
    std::string save_to_;         // the same, as libunshield opens it
    int count_ = 0, index_ = -1;
    bool valid_ = false, started_ = false;
    // The member being extracted: the pipe's reading end, and the thread saving into it, which
    // takes one member (job_) at a time; saved_ says, once done_, whether all of it came.
    bool reading_ = false;
    sys_file pipe_end_{};
    std::thread saver_;
    std::mutex lock_;
    std::condition_variable changed_;
    int job_ = -1;
    sys_file job_end_{};   // the writing end the saver closes when done with job_
    bool done_ = false, saved_ = false, quit_ = false;
    // The member saved whole, where there are no pipes.
    bool whole_ = false;
    sys_file saved_file_{};
    std::uint64_t at_ = 0;
    std::unique_ptr<unsigned char[]> buf_;
};

// A cabinet that lists files: a volume holds data only, and is read through the header beside it.
bool lists_files(const unsigned char* head, std::size_t n) {
    is_cabinet c;
    return is_cabinet_header(head, n, &c) && c.descriptor_size != 0;
}

}  // namespace

const container_format unshield_format{
    "unshield", lists_files,
    [](const byte_source& src, const container_place& place, std::unique_ptr<container_reader>* out, std::string* reason) {
        unsigned char head[is_cabinet_head];
        is_cabinet c;
        const long long got = src.read_at(src.ctx, 0, head, sizeof head);
        if (got < 0) return open_result::read_error;
        if (!is_cabinet_header(head, static_cast<std::size_t>(got), &c)) return open_result::none;
        // A volume away from its set is a file like any other.
        if (!place.path && c.descriptor_size == 0) return open_result::none;
        // libunshield trusts the descriptor: it is checked first where the data holds it, with
        // the file table and names after it (all of a header, the start of a cabinet).
        if (c.descriptor_size != 0) {
            if (src.size < 0) return open_result::none;
            const std::uint64_t listed = std::min<std::uint64_t>(static_cast<std::uint64_t>(src.size), max_descriptor);
            std::vector<unsigned char> head_file(static_cast<std::size_t>(listed));
            if (src.read_at(src.ctx, 0, head_file.data(), head_file.size()) != static_cast<long long>(head_file.size()))
                return open_result::read_error;
            if (!is_cabinet_sound(head_file.data(), head_file.size(), c)) {
                *reason = "its file list does not hold together";
                return open_result::damaged;
            }
        }
        const unshield_api* us = unshield_library();
        if (!us) {
            *reason = "needs libunshield";
            return open_result::damaged;
        }
        auto cab = std::make_unique<cabinet_container>(*us, place.write_bound);
        const open_result r = cab->open(place.path, src, place.name, reason);
        if (r == open_result::ok) *out = std::move(cab);
        else if (cab->read_failed()) return open_result::read_error;
        return r;
    }};
