// ARJ archives, which libarchive does not read: the main header, then each file's header and
// its data, stored (method 0) or packed by one of ARJ's four methods; garbled files are
// encrypted and left unread, and a file split across volumes gives what this volume holds.
#include "core/containers/formats.h"
#include "core/containers/packed_member.h"
#include "engine/analyzers/magic.h"
#include "engine/formats/arj.h"
#include "engine/formats/arj_unpack.h"

namespace {

using sigdb::sig;

constexpr sig_entry arj_magic = magic::row(sig<"\x60\xEA">);

// Hosts whose names are in the OEM code page, unless a header says ANSI: MS-DOS, OS/2, and
// ARJ32 on Windows.
bool oem_host(unsigned host) { return host == 0 || host == 5 || host == 10 || host == 11; }

class arj_container final : public packed_container {
    static_assert(window_size >= arj_window);

public:
    explicit arj_container(const byte_source& src) : packed_container(src) {}

    open_result open() {
        arj_header main{};
        const arj_read r = arj_read_header(watched(), 0, header_, &main);
        if (r == arj_read::read_error) return open_result::read_error;
        if (r != arj_read::ok || main.file_type != arj_main) return open_result::none;
        at_ = main.data;
        return open_result::ok;
    }

    step next(member_entry& e) override {
        pass();
        for (;;) {
            arj_header h{};
            switch (arj_read_header(watched(), at_, header_, &h)) {
            case arj_read::ok: break;
            case arj_read::end: return step::end;
            case arj_read::cut: return fail(step::fatal, "archive cut short");
            case arj_read::bad: return fail(step::fatal, "file header damaged");
            case arj_read::read_error: return fail(step::fatal, "cannot read the data");
            }
            at_ = h.data + h.compressed;
            if (h.file_type != arj_binary && h.file_type != arj_text) continue;   // folders, labels, chapters
            e.name = oem_host(h.host_os) && !(h.flags & arj_ansi) ? oem_to_utf8(h.name, h.name_length)
                                                                  : std::string(reinterpret_cast<const char*>(h.name), h.name_length);
            for (char& c : e.name)
                if (c == '\\') c = '/';
            const bool split = (h.flags & (arj_volume | arj_extfile)) != 0;
            e.size = split ? -1 : static_cast<std::int64_t>(h.original);
            e.encrypted = (h.flags & arj_garbled) != 0;
            if (!e.encrypted) begin(h);
            return step::ok;
        }
    }

private:
    void begin(const arj_header& h) {
        const byte_feed in = feed(h.data, h.compressed);
        const char* elsewhere = (h.flags & arj_volume) ? "continues in the next volume"
                                : (h.flags & arj_extfile) ? "starts in the volume before" : nullptr;
        const std::int64_t size = static_cast<std::int64_t>(h.original);
        if (h.method == 0) return start(std::make_unique<stored_decoder>(in, h.original), size, h.crc, elsewhere);
        if (h.method <= 4)
            return start(std::make_unique<arj_decoder>(in, window(), window_size, h.original, static_cast<int>(h.method)), size,
                         h.crc, elsewhere);
        refuse("compression method not supported");
    }

    unsigned char header_[arj_max_header + 8];
    std::uint64_t at_ = 0;   // the next header
};

// The marker, a basic header's size and its first fields: a main header.
bool may_be_arj(const unsigned char* h, std::size_t n) {
    if (n < 4 + 30 || !magic::at(h, arj_magic)) return false;
    const std::size_t size = le16(h + 2);
    return size >= 30 && size <= arj_max_header && h[4] >= 30 && h[4] <= size && h[10] == arj_main;
}

}  // namespace

const container_format arj_format{
    "arj", may_be_arj,
    [](const byte_source& src, const container_place&, std::unique_ptr<container_reader>* out, std::string*) {
        unsigned char head[4 + 30];
        const long long got = src.read_at(src.ctx, 0, head, sizeof head);
        if (got < 0) return open_result::read_error;
        if (!may_be_arj(head, static_cast<std::size_t>(got))) return open_result::none;
        auto c = std::make_unique<arj_container>(src);
        const open_result r = c->open();
        if (r == open_result::ok) *out = std::move(c);
        return r;
    }};
