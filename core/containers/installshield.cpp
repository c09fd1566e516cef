// InstallShield's setup launcher: the files it carries after its sections, in any of its
// layouts (engine/formats/installshield.h), each decoded and, from its Unicode builds,
// inflated as it streams. The cabinets among them (data1.hdr and the volumes it lists) are
// opened by libunshield from files only: they are written, all of the set together, into a
// private folder the first time the walk asks where one of them is on disk.
#include <memory>
#include <string>
#include <vector>

#include "core/containers/formats.h"
#include "core/file.h"
#include "core/libraries.h"
#include "engine/formats/installshield.h"
#include "tesmor/tesmor_errors.h"

namespace {

constexpr read_budget whole_range{~0u, ~std::size_t{0}};
constexpr std::size_t piece = 65536;   // bytes read, and inflated, at a time

// One file's data as it comes out: read, decoded and (deflated files) inflated a piece at a time.
class file_stream {
public:
    file_stream(const byte_source& src, const is_file& f, const zlib_api* z) : src_(src), f_(f), zl_(z) {}
    file_stream(const file_stream&) = delete;
    file_stream& operator=(const file_stream&) = delete;
    ~file_stream() {
        if (z_open_) zl_->inflateEnd(&z_);
    }

    // The next piece into *p, *n; why a failed or fatal step failed into *why.
    step next(const unsigned char** p, std::size_t* n, const char** why) {
        if (!f_.deflated) {
            if (pos_ == f_.stored) return step::end;
            if (!fill(why)) return step::fatal;
            *p = in_.get();
            *n = z_.avail_in;   // the piece is handed out as it is: zlib never sees it
            z_.avail_in = 0;
            return step::ok;
        }
        if (!zl_) {
            *why = "needs zlib";
            return step::failed;
        }
        if (!z_open_) {
            if (zl_->inflateInit2_(&z_, 15, ZLIB_VERSION, static_cast<int>(sizeof z_)) != Z_OK) {
                *why = "out of memory";
                return step::failed;
            }
            z_open_ = true;
            out_ = std::make_unique_for_overwrite<unsigned char[]>(piece);
        }
        while (!done_) {
            if (z_.avail_in == 0 && pos_ < f_.stored && !fill(why)) return step::fatal;
            if (z_.avail_in == 0) {
                *why = "compressed data cut short";
                return step::failed;
            }
            z_.next_out = out_.get();
            z_.avail_out = piece;
            const int r = zl_->inflate(&z_, Z_NO_FLUSH);
            if (r == Z_STREAM_END) done_ = true;
            else if (r != Z_OK && r != Z_BUF_ERROR) {
                *why = "compressed data damaged";
                return step::failed;
            }
            if (z_.avail_out < piece) {
                *p = out_.get();
                *n = piece - z_.avail_out;
                return step::ok;
            }
        }
        return step::end;
    }

    bool read_failed() const { return read_failed_; }

private:
    // The next stored piece, decoded, as zlib's input (next_in, avail_in).
    bool fill(const char** why) {
        if (!in_) in_ = std::make_unique_for_overwrite<unsigned char[]>(piece);
        const std::size_t k = f_.stored - pos_ < piece ? static_cast<std::size_t>(f_.stored - pos_) : piece;
        const long long got = src_.read_at(src_.ctx, f_.data + pos_, in_.get(), k);
        if (got != static_cast<long long>(k)) {
            read_failed_ = got < 0;
            *why = "cannot read the data";
            return false;
        }
        is_decode(f_, pos_, in_.get(), k);
        pos_ += k;
        z_.next_in = in_.get();
        z_.avail_in = static_cast<uInt>(k);
        return true;
    }

    byte_source src_;
    const is_file& f_;
    const zlib_api* zl_;
    std::unique_ptr<unsigned char[]> in_, out_;
    z_stream z_{};
    std::uint64_t pos_ = 0;
    bool z_open_ = false, done_ = false, read_failed_ = false;
};

class launcher_container final : public container_reader {
public:
    launcher_container(const byte_source& src, const is_launcher& l, std::uint64_t write_bound)
        : src_(src), r_(src_, whole_range, nullptr), l_(l), at_(l.first), write_left_(write_bound) {}
    ~launcher_container() override {
        stream_.reset();
        if (!folder_.empty()) temp_folder_remove(folder_);
    }

    step next(member_entry& e) override {
        stream_.reset();
        const std::uint64_t end = static_cast<std::uint64_t>(src_.size);
        const bool counted = l_.layout != is_layout::player;
        if ((counted && index_ == l_.count) || (!counted && at_ >= end)) return step::end;
        if (!is_read_file(r_, l_, at_, end, &current_)) {
            if (r_.failed()) {
                note_read_failure();
                return fail(step::fatal, "cannot read the data");
            }
            // An entry list has no count: what follows its last entry (a signature) is no entry.
            if (!counted) return step::end;
            return fail(step::fatal, "a file's record is damaged");
        }
        ++index_;
        at_ = current_.next;
        e.name.assign(current_.name, current_.name_len);
        for (char& c : e.name)
            if (c == '\\') c = '/';
        e.size = current_.deflated ? -1 : static_cast<std::int64_t>(current_.stored);
        e.encrypted = false;
        stream_ = std::make_unique<file_stream>(src_, current_, current_.deflated ? zlib_library() : nullptr);
        return step::ok;
    }

    step read(const unsigned char** data, std::size_t* n) override {
        if (!stream_) return step::end;
        const char* why = "";
        const step s = stream_->next(data, n, &why);
        if (stream_->read_failed()) note_read_failure();
        return s == step::ok || s == step::end ? s : fail(s, why);
    }

    const char* member_path() override {
        if (!stream_) return nullptr;
        write_cabinets();
        for (const written& w : on_disk_)
            if (w.data == current_.data) return w.path.c_str();
        return nullptr;
    }

private:
    struct written {
        std::uint64_t data;   // the file's data in the launcher
        std::string path;
    };

    // Every cabinet file among the launcher's files into the private folder, under its own
    // name, so that libunshield finds each volume beside the header that lists it; those
    // that hold a descriptor are what the walk opens.
    void write_cabinets() {
        if (cabinets_written_) return;
        cabinets_written_ = true;
        const std::uint64_t end = static_cast<std::uint64_t>(src_.size);
        std::uint64_t at = l_.first;
        is_file f;
        for (unsigned i = 0; (l_.layout == is_layout::player || i < l_.count) && at < end && is_read_file(r_, l_, at, end, &f);
             ++i, at = f.next) {
            if (!write_cabinet(f)) return;
        }
    }

    // f into the folder when it is a cabinet; false when the folder cannot take it (no room
    // left, or the walk's byte limit), which ends the writing.
    bool write_cabinet(const is_file& f) {
        const std::string name(f.name, f.name_len);
        if (!plain_file_name(name)) return true;
        file_stream s(src_, f, f.deflated ? zlib_library() : nullptr);
        const unsigned char* p = nullptr;
        std::size_t n = 0;
        const char* why = "";
        is_cabinet c;
        if (s.next(&p, &n, &why) != step::ok || !is_cabinet_header(p, n, &c)) return true;
        if (folder_.empty() && !temp_folder_make(&folder_)) return false;
        const std::string path = folder_ + "/" + name;
        sys_file out;
        // Two files of one name: the first is kept.
        if (file_create(path.c_str(), &out) != TESMOR_OK) return true;
        step st = step::ok;
        bool ok = true;
        for (; st == step::ok && ok; st = s.next(&p, &n, &why)) {
            ok = n <= write_left_ && file_write(out, p, n);
            if (ok) write_left_ -= n;
        }
        file_close(out);
        if (!ok || st != step::end) {
            file_remove(path.c_str());
            return ok;
        }
        if (c.descriptor_size != 0) on_disk_.push_back({f.data, path});
        return true;
    }

    byte_source src_;
    format_reader r_;
    is_launcher l_;
    std::uint64_t at_;
    unsigned index_ = 0;
    is_file current_{};
    std::unique_ptr<file_stream> stream_;
    std::uint64_t write_left_;
    bool cabinets_written_ = false;
    std::string folder_;
    std::vector<written> on_disk_;
};

}  // namespace

// A launcher is an executable, which the walk holds whole by its own start: no head of data is one.
const container_format installshield_format{
    "installshield", [](const unsigned char*, std::size_t) { return false; },
    [](const byte_source& src, const container_place& place, std::unique_ptr<container_reader>* out, std::string*) {
        if (!place.after_sections || src.size < 0) return open_result::none;
        format_reader r(src, whole_range, nullptr);
        is_launcher l;
        if (!is_find_launcher(r, 0, static_cast<std::uint64_t>(src.size), &l))
            return r.failed() ? open_result::read_error : open_result::none;
        *out = std::make_unique<launcher_container>(src, l, place.write_bound);
        return open_result::ok;
    }};
