// Microsoft's own formats through libmspack: CHM help files, SZDD and KWAJ files (COMPRESS.EXE's
// "SETUP.EX_"), and the cabinets whose LZX or Quantum folders libarchive leaves unread.
// libmspack reads and writes through a table of file calls of ours: its input is the range
// walked, its output a piece pipe to the walk, as it extracts one member on a thread of its own.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/containers/formats.h"
#include "core/containers/piece_pipe.h"
#include "core/libraries.h"
#include "engine/analyzers/magic.h"
#include "engine/formats/reader.h"

namespace {

using sigdb::sig;

constexpr sig_entry chm_magic = magic::row(sig<"\x49\x54\x53\x46">);
constexpr sig_entry szdd_magic = magic::row(sig<"\x53\x5A\x44\x44\x88\xF0\x27\x33">);
constexpr sig_entry kwaj_magic = magic::row(sig<"\x4B\x57\x41\x4A\x88\xF0\x27\xD1">);

// What a "file name" given to libmspack stands for: the data walked, or the walk's pipe.
struct ms_target {
    const byte_source* src;   // input
    piece_pipe* pipe;         // output
    bool* read_failed;        // set when the source fails a read
};

struct ms_file {
    ms_target target;
    std::uint64_t at = 0;
    std::vector<unsigned char> pending;   // output not handed to the walk yet
};

// Output goes to the walk in pieces of at least this much: libmspack's LZSS decoders (SZDD's,
// KWAJ's) write a byte at a time, and each piece costs two switches between threads, which
// under Windows (and Wine) take long enough to make a small file's walk last seconds.
constexpr std::size_t ms_piece = 65536;

// Hands what is pending to the walk; false once the walk has stopped.
bool ms_flush(ms_file& f) {
    const bool ok = f.pending.empty() || f.target.pipe->push(f.pending.data(), f.pending.size());
    f.pending.clear();
    return ok;
}

mspack_file* ms_open(mspack_system*, const char* name, int mode) {
    const auto* t = reinterpret_cast<const ms_target*>(name);
    if ((mode == MSPACK_SYS_OPEN_READ) != (t->src != nullptr)) return nullptr;
    return reinterpret_cast<mspack_file*>(new (std::nothrow) ms_file{*t, 0, {}});
}

void ms_close(mspack_file* file) {
    auto* f = reinterpret_cast<ms_file*>(file);
    if (f->target.pipe) ms_flush(*f);   // a walk that stopped wants no more
    delete f;
}

int ms_read(mspack_file* file, void* buf, int bytes) {
    auto& f = *reinterpret_cast<ms_file*>(file);
    if (!f.target.src || bytes < 0) return -1;
    const long long got = f.target.src->read_at(f.target.src->ctx, f.at, buf, static_cast<std::size_t>(bytes));
    if (got < 0) {
        *f.target.read_failed = true;
        return -1;
    }
    f.at += static_cast<std::uint64_t>(got);
    return static_cast<int>(got);
}

int ms_write(mspack_file* file, void* buf, int bytes) {
    auto& f = *reinterpret_cast<ms_file*>(file);
    if (!f.target.pipe || bytes < 0) return -1;
    const auto* p = static_cast<const unsigned char*>(buf);
    try {   // nothing may be thrown through libmspack's frames
        f.pending.insert(f.pending.end(), p, p + bytes);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return f.pending.size() < ms_piece || ms_flush(f) ? bytes : -1;
}

int ms_seek(mspack_file* file, off_t offset, int mode) {
    auto& f = *reinterpret_cast<ms_file*>(file);
    if (!f.target.src) return -1;
    const std::int64_t size = f.target.src->size;
    const std::int64_t from = mode == MSPACK_SYS_SEEK_START ? 0 : mode == MSPACK_SYS_SEEK_CUR ? static_cast<std::int64_t>(f.at) : size;
    const std::int64_t to = from + static_cast<std::int64_t>(offset);
    if (to < 0 || to > size) return -1;
    f.at = static_cast<std::uint64_t>(to);
    return 0;
}

off_t ms_tell(mspack_file* file) { return static_cast<off_t>(reinterpret_cast<ms_file*>(file)->at); }

void ms_message(mspack_file*, const char*, ...) {}
void* ms_alloc(mspack_system*, size_t n) { return std::malloc(n); }
void ms_free(void* p) { std::free(p); }
void ms_copy(void* from, void* to, size_t n) { std::memmove(to, from, n); }

mspack_system ms_system{ms_open, ms_close, ms_read, ms_write, ms_seek, ms_tell, ms_message, ms_alloc, ms_free, ms_copy, nullptr};

const char* as_name(const ms_target& t) { return reinterpret_cast<const char*>(&t); }

const char* error_words(int e) {
    switch (e) {
    case MSPACK_ERR_READ: case MSPACK_ERR_SEEK: return "cannot read the data";
    case MSPACK_ERR_NOMEMORY: return "out of memory";
    case MSPACK_ERR_SIGNATURE: return "not the format its header says";
    case MSPACK_ERR_DATAFORMAT: return "damaged";
    case MSPACK_ERR_CHECKSUM: return "checksum does not match";
    case MSPACK_ERR_DECRUNCH: return "compressed data damaged";
    }
    return "cannot be read";
}

// A member and how to extract it, in the decompressor's own terms.
struct ms_member {
    member_entry entry;
    void* handle;   // mschmd_file*, mscabd_file*, or the single member's header
};

// The four formats share their walk: a list made when opened, and each member extracted into
// the pipe when the walk first reads it. The format's own part: extract and close.
class ms_container : public container_reader {
public:
    ms_container(const byte_source& src) : src_(src) {}
    ~ms_container() override { pipe_.stop(); }

    step next(member_entry& e) override {
        pipe_.stop();
        started_ = false;
        if (index_ >= members_.size()) return step::end;
        current_ = &members_[index_++];
        e = current_->entry;
        return step::ok;
    }

    step read(const unsigned char** data, std::size_t* n) override {
        if (!current_) return step::end;
        if (!started_) {
            started_ = true;
            out_ = {nullptr, &pipe_, &failed_read_};
            void* handle = current_->handle;
            if (!pipe_.start([this, handle] { return (error_ = extract(handle, as_name(out_))) == MSPACK_ERR_OK; }))
                return fail(step::failed, "no thread to decompress it on");
        }
        const step s = pipe_.pull(data, n);
        if (failed_read_) return fail(step::fatal, "cannot read the data");
        return s == step::failed ? fail(step::failed, error_words(error_)) : s;
    }

    bool read_failed_now() const { return failed_read_; }

protected:
    virtual int extract(void* handle, const char* out) = 0;

    byte_source src_;
    ms_target in_{&src_, nullptr, &failed_read_};
    ms_target out_{};
    std::vector<ms_member> members_;

private:
    piece_pipe pipe_;
    std::size_t index_ = 0;
    const ms_member* current_ = nullptr;
    bool started_ = false;
    bool failed_read_ = false;
    int error_ = MSPACK_ERR_OK;
};

// A name for the one member of an SZDD or KWAJ file, from the file's own: "SETUP.EX_" holds
// "SETUP.EXE" when the header keeps the missing letter, else "SETUP.EX".
std::string single_name(std::string_view name, char missing) {
    if (name.empty()) return "data";
    std::string s(name);
    if (s.size() > 1 && s.back() == '_') {
        s.pop_back();
        if (missing) s.push_back(missing);
    }
    return s;
}

// The header's second GUID, {7C01FD11-7BAA-11D0-9E0C-00A0C922E6EC}, starts at 0x28 with this
// byte; Free Pascal's chmcmd writes the first GUID ({7C01FD10-...}) twice. libmspack refuses
// such a file, which 7-Zip and Windows read: it is shown the byte it looks for.
constexpr std::uint64_t second_guid = 0x28;
constexpr unsigned char second_guid_first = 0x11;

struct chm_view {
    byte_source src;
    bool mend;   // the second GUID repeats the first

    static long long read_at(void* ctx, std::uint64_t off, void* buf, std::size_t n) {
        const auto& v = *static_cast<const chm_view*>(ctx);
        const long long got = v.src.read_at(v.src.ctx, off, buf, n);
        if (v.mend && got > 0 && off <= second_guid && second_guid < off + static_cast<std::uint64_t>(got))
            static_cast<unsigned char*>(buf)[second_guid - off] = second_guid_first;
        return got;
    }
};

chm_view view_of(const byte_source& src) {
    unsigned char guids[32];
    const bool twice = src.read_at(src.ctx, 0x18, guids, sizeof guids) == sizeof guids &&
                       std::memcmp(guids, guids + 16, 16) == 0 && guids[0] == second_guid_first - 1;
    return {src, twice};
}

class chm_container final : public ms_container {
public:
    chm_container(const byte_source& src, const mspack_api& ms)
        : ms_container({&view_, src.size, chm_view::read_at}), view_(view_of(src)), ms_(ms) {}
    ~chm_container() override {
        if (d_) {
            if (h_) d_->close(d_, h_);
            ms_.mspack_destroy_chm_decompressor(d_);
        }
    }

    open_result open(std::string* reason) {
        d_ = ms_.mspack_create_chm_decompressor(&ms_system);
        if (!d_) return open_result::none;
        h_ = d_->open(d_, as_name(in_));
        if (!h_) {
            *reason = error_words(d_->last_error(d_));
            return read_failed_now() ? open_result::read_error : open_result::damaged;
        }
        for (mschmd_file* f = h_->files; f; f = f->next) {
            std::string name = f->filename ? f->filename : "";
            // Folders are entries of their own, named with a closing '/'.
            if (name.empty() || name.back() == '/') continue;
            if (name.front() == '/') name.erase(0, 1);
            members_.push_back({{name, static_cast<std::int64_t>(f->length), false}, f});
        }
        return open_result::ok;
    }

private:
    int extract(void* handle, const char* out) override { return d_->extract(d_, static_cast<mschmd_file*>(handle), out); }

    chm_view view_;
    const mspack_api& ms_;
    mschm_decompressor* d_ = nullptr;
    mschmd_header* h_ = nullptr;
};

class szdd_container final : public ms_container {
public:
    szdd_container(const byte_source& src, const mspack_api& ms) : ms_container(src), ms_(ms) {}
    ~szdd_container() override {
        if (d_) {
            if (h_) d_->close(d_, h_);
            ms_.mspack_destroy_szdd_decompressor(d_);
        }
    }

    open_result open(std::string_view name, std::string* reason) {
        d_ = ms_.mspack_create_szdd_decompressor(&ms_system);
        if (!d_) return open_result::none;
        h_ = d_->open(d_, as_name(in_));
        if (!h_) {
            *reason = error_words(d_->last_error(d_));
            return read_failed_now() ? open_result::read_error : open_result::damaged;
        }
        members_.push_back({{single_name(name, h_->missing_char), static_cast<std::int64_t>(h_->length), false}, h_});
        return open_result::ok;
    }

private:
    int extract(void* handle, const char* out) override { return d_->extract(d_, static_cast<msszddd_header*>(handle), out); }

    const mspack_api& ms_;
    msszdd_decompressor* d_ = nullptr;
    msszddd_header* h_ = nullptr;
};

class kwaj_container final : public ms_container {
public:
    kwaj_container(const byte_source& src, const mspack_api& ms) : ms_container(src), ms_(ms) {}
    ~kwaj_container() override {
        if (d_) {
            if (h_) d_->close(d_, h_);
            ms_.mspack_destroy_kwaj_decompressor(d_);
        }
    }

    open_result open(std::string_view name, std::string* reason) {
        d_ = ms_.mspack_create_kwaj_decompressor(&ms_system);
        if (!d_) return open_result::none;
        h_ = d_->open(d_, as_name(in_));
        if (!h_) {
            *reason = error_words(d_->last_error(d_));
            return read_failed_now() ? open_result::read_error : open_result::damaged;
        }
        const std::int64_t size = (h_->headers & MSKWAJ_HDR_HASLENGTH) ? static_cast<std::int64_t>(h_->length) : -1;
        const std::string stored = (h_->headers & (MSKWAJ_HDR_HASFILENAME | MSKWAJ_HDR_HASFILEEXT)) && h_->filename ? h_->filename : "";
        members_.push_back({{stored.empty() ? single_name(name, 0) : stored, size, false}, h_});
        return open_result::ok;
    }

private:
    int extract(void* handle, const char* out) override { return d_->extract(d_, static_cast<mskwajd_header*>(handle), out); }

    const mspack_api& ms_;
    mskwaj_decompressor* d_ = nullptr;
    mskwajd_header* h_ = nullptr;
};

// A cabinet with an LZX or a Quantum folder, which libarchive reads badly or not at all;
// cabinets of stored and MSZIP folders are libarchive's, which reads them as they stream.
class cab_container final : public ms_container {
public:
    cab_container(const byte_source& src, const mspack_api& ms) : ms_container(src), ms_(ms) {}
    ~cab_container() override {
        if (d_) {
            if (c_) d_->close(d_, c_);
            ms_.mspack_destroy_cab_decompressor(d_);
        }
    }

    // An LZX or Quantum folder is one stream: a member passed over unread would leave libmspack
    // unable to go on to the next (as in the engine's cabinet InstallShield's launchers carry).
    bool skips_cheaply() const override { return false; }

    open_result open(std::string* reason) {
        d_ = ms_.mspack_create_cab_decompressor(&ms_system);
        if (!d_) return open_result::none;
        c_ = d_->open(d_, as_name(in_));
        if (!c_) {
            if (read_failed_now()) return open_result::read_error;
            *reason = error_words(d_->last_error(d_));
            return open_result::damaged;
        }
        for (mscabd_file* f = c_->files; f; f = f->next) {
            std::string name = f->filename ? f->filename : "";
            for (char& ch : name)
                if (ch == '\\') ch = '/';
            members_.push_back({{name, static_cast<std::int64_t>(f->length), false}, f});
        }
        return open_result::ok;
    }

private:
    int extract(void* handle, const char* out) override { return d_->extract(d_, static_cast<mscabd_file*>(handle), out); }

    const mspack_api& ms_;
    mscab_decompressor* d_ = nullptr;
    mscabd_cabinet* c_ = nullptr;
};

template <class C, class... Args>
open_result open_as(const byte_source& src, std::unique_ptr<container_reader>* out, std::string* reason, Args... args) {
    const mspack_api* ms = mspack_library();
    if (!ms) return open_result::none;
    auto c = std::make_unique<C>(src, *ms);
    const open_result r = c->open(args..., reason);
    if (r == open_result::ok) *out = std::move(c);
    return r;
}

bool head_is(const unsigned char* head, std::size_t n, const sig_entry& row) { return n >= row.length && magic::at(head, row); }

// Whether a cabinet's folders, as its head lists them, include an LZX or a Quantum one (the
// header, its reserved bytes, the names of the cabinets before and after it, then the folders).
bool cab_needs_us(const unsigned char* h, std::size_t n) {
    if (!head_is(h, n, magic::cab) || n < 36) return false;
    const unsigned flags = le16(h + 30), folders = le16(h + 26);
    std::size_t at = 36, folder_reserve = 0;
    if (flags & 4) {
        if (n < 40) return false;
        folder_reserve = h[38];
        at = 40 + le16(h + 36);
    }
    for (unsigned names = ((flags & 1) ? 2 : 0) + ((flags & 2) ? 2 : 0); names > 0; --names) {
        while (at < n && h[at] != 0) ++at;
        ++at;
    }
    for (unsigned f = 0; f < folders; ++f, at += 8 + folder_reserve) {
        if (at + 8 > n) return false;
        const unsigned method = MSCABD_COMP_METHOD(le16(h + at + 6));
        if (method == MSCAB_COMP_LZX || method == MSCAB_COMP_QUANTUM) return true;
    }
    return false;
}

}  // namespace

const container_format chm_format{
    "chm", [](const unsigned char* head, std::size_t n) { return head_is(head, n, chm_magic); },
    [](const byte_source& src, const container_place&, std::unique_ptr<container_reader>* out, std::string* reason) {
        unsigned char head[4];
        if (src.read_at(src.ctx, 0, head, sizeof head) != sizeof head || !magic::at(head, chm_magic)) return open_result::none;
        return open_as<chm_container>(src, out, reason);
    }};

const container_format szdd_format{
    "szdd", [](const unsigned char* head, std::size_t n) { return head_is(head, n, szdd_magic); },
    [](const byte_source& src, const container_place& place, std::unique_ptr<container_reader>* out, std::string* reason) {
        unsigned char head[8];
        if (src.read_at(src.ctx, 0, head, sizeof head) != sizeof head || !magic::at(head, szdd_magic)) return open_result::none;
        return open_as<szdd_container>(src, out, reason, place.name);
    }};

const container_format kwaj_format{
    "kwaj", [](const unsigned char* head, std::size_t n) { return head_is(head, n, kwaj_magic); },
    [](const byte_source& src, const container_place& place, std::unique_ptr<container_reader>* out, std::string* reason) {
        unsigned char head[8];
        if (src.read_at(src.ctx, 0, head, sizeof head) != sizeof head || !magic::at(head, kwaj_magic)) return open_result::none;
        return open_as<kwaj_container>(src, out, reason, place.name);
    }};

const container_format cab_format{
    "cab", cab_needs_us,
    [](const byte_source& src, const container_place&, std::unique_ptr<container_reader>* out, std::string* reason) {
        unsigned char head[4096];
        const long long got = src.read_at(src.ctx, 0, head, sizeof head);
        if (got < 0) return open_result::read_error;
        if (!cab_needs_us(head, static_cast<std::size_t>(got))) return open_result::none;
        return open_as<cab_container>(src, out, reason);
    }};
