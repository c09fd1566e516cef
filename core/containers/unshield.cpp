// InstallShield's cabinets (data1.hdr, data1.cab, data2.cab, ...) through libunshield, which
// opens a cabinet only by its file's name, finding the rest of the set beside it, and saves a
// member only into a file. A cabinet on disk is opened where it is; one the walk holds in
// memory (a single-file cabinet inside another archive) is written into a private folder
// first. Each member is saved into that folder under a name of ours, whatever name the
// cabinet gives it, then streamed from there and removed.
#include <memory>
#include <string>

#include "core/containers/formats.h"
#include "core/file.h"
#include "core/libraries.h"
#include "engine/formats/installshield.h"
#include "tesmor/tesmor_errors.h"

namespace {

constexpr std::size_t piece = 65536;

class cabinet_container final : public container_reader {
public:
    cabinet_container(const unshield_api& us, std::uint64_t write_bound) : us_(us), write_bound_(write_bound) {}
    ~cabinet_container() override {
        close_saved();
        if (u_) us_.unshield_close(u_);
        if (!folder_.empty()) temp_folder_remove(folder_);
    }

    // Opens the cabinet at path, or (path null) src written into the private folder as name.
    open_result open(const char* path, const byte_source& src, std::string_view name, std::string* reason) {
        std::string copy;
        if (!path) {
            if (!temp_folder_make(&folder_) || !write_copy(src, name, &copy)) {
                *reason = "no room for the cabinet in a temporary folder";
                return open_result::damaged;
            }
            path = copy.c_str();
        }
        us_.unshield_set_log_level(UNSHIELD_LOG_LEVEL_LOWEST);
        u_ = us_.unshield_open(path);
        if (!u_) {
            *reason = "no file list: not a cabinet unshield reads, or its data1.hdr is not beside it";
            return open_result::damaged;
        }
        count_ = us_.unshield_file_count(u_);
        return open_result::ok;
    }

    step next(member_entry& e) override {
        close_saved();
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
            if (us_.unshield_file_size(u_, index_) > write_bound_) return fail(step::failed, "larger than the walk reads");
            if (folder_.empty() && !temp_folder_make(&folder_)) return fail(step::failed, "no temporary folder to save it in");
            saved_ = folder_ + "/member";
            if (!us_.unshield_file_save(u_, index_, saved_.c_str())) {
                file_remove(saved_.c_str());
                saved_.clear();
                return fail(step::failed, "cannot be extracted");
            }
            if (file_open(saved_.c_str(), path_text::utf8, &file_) != TESMOR_OK) {
                close_saved();
                return fail(step::failed, "cannot be extracted");
            }
            open_ = true;
            at_ = 0;
            if (!buf_) buf_ = std::make_unique_for_overwrite<unsigned char[]>(piece);
        }
        if (!open_) return step::end;
        const long long got = file_read_at(file_, at_, buf_.get(), piece);
        if (got < 0) return fail(step::failed, "cannot read it back");
        if (got == 0) {
            close_saved();
            return step::end;
        }
        at_ += static_cast<std::uint64_t>(got);
        *data = buf_.get();
        *n = static_cast<std::size_t>(got);
        return step::ok;
    }

private:
    void close_saved() {
        if (open_) file_close(file_);
        open_ = false;
        if (!saved_.empty()) file_remove(saved_.c_str());
        saved_.clear();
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
    std::string folder_;
    int count_ = 0, index_ = -1;
    bool valid_ = false, started_ = false, open_ = false;
    std::string saved_;
    sys_file file_{};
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
