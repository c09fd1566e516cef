// The decompressors of our own over arbitrary bytes: DEFLATE, Deflate64, implode (each
// dictionary, with and without its literal tree), ARJ's methods 1 to 4, and ARJ's headers.
// The first byte picks the decoder, the next three the size it is told (implode and ARJ), the
// fifth how the input is cut into pieces; the rest is the packed data. Every input must give
// pieces within the window and never more than the size, end only when the size is made,
// keep its failure once it failed, and read no header outside the data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/formats/arj.h"
#include "engine/formats/arj_unpack.h"
#include "engine/formats/implode.h"
#include "engine/formats/inflate.h"

namespace {

constexpr std::size_t header = 5;
constexpr std::uint64_t most_output = std::uint64_t{1} << 20;   // keeps an input's run short

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "unpack: %s\n", what);
    std::abort();
}

// The packed data in pieces of `piece` bytes (0: all at once).
struct pieces {
    const std::uint8_t* data;
    std::size_t left, piece;

    static long long next(void* ctx, const unsigned char** p) {
        auto& s = *static_cast<pieces*>(ctx);
        const std::size_t n = s.piece == 0 || s.piece > s.left ? s.left : s.piece;
        *p = s.data;
        s.data += n;
        s.left -= n;
        return static_cast<long long>(n);
    }
};

void run(decoder& d, std::size_t window, std::int64_t size) {
    std::uint64_t total = 0;
    for (;;) {
        const unsigned char* p = nullptr;
        std::size_t n = 0;
        const unpack_status s = d.next(&p, &n);
        if (s == unpack_status::piece) {
            if (n == 0 || n > window) fail("a piece empty or larger than the window");
            total += n;
            if (size >= 0 && total > static_cast<std::uint64_t>(size)) fail("more than the size");
            if (total > most_output * 2) return;   // a DEFLATE stream may go on: its end is not the point
            continue;
        }
        if (s == unpack_status::end && size >= 0 && total != static_cast<std::uint64_t>(size)) fail("an end before the size");
        if (s == unpack_status::read_error) fail("a read error from memory");
        if (d.next(&p, &n) != s) fail("a terminal status that did not stay");
        return;
    }
}

long long read_memory(void* ctx, std::uint64_t offset, void* buf, std::size_t n) {
    const auto& v = *static_cast<const std::vector<std::uint8_t>*>(ctx);
    if (offset >= v.size()) return 0;
    const std::size_t take = n < v.size() - offset ? n : static_cast<std::size_t>(v.size() - offset);
    for (std::size_t i = 0; i < take; ++i) static_cast<std::uint8_t*>(buf)[i] = v[offset + i];
    return static_cast<long long>(take);
}

// ARJ's headers one after another, as the container walks them.
void walk_headers(const std::uint8_t* data, std::size_t n) {
    const std::vector<std::uint8_t> copy(data, data + n);
    const byte_source src{const_cast<std::vector<std::uint8_t>*>(&copy), static_cast<std::int64_t>(n), read_memory};
    unsigned char buf[arj_max_header + 8];
    std::uint64_t at = 0;
    for (int i = 0; i < 1000; ++i) {
        arj_header h{};
        if (arj_read_header(src, at, buf, &h) != arj_read::ok) return;
        if (h.name < buf || h.name + h.name_length > buf + sizeof buf) fail("a name outside the header");
        if (h.data <= at) fail("a header that does not move on");
        at = h.data + h.compressed;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t n) {
    if (n < header) return 0;
    const unsigned mode = data[0] % 8;
    const std::uint64_t told = (data[1] | data[2] << 8 | static_cast<std::uint64_t>(data[3]) << 16) % (most_output + 1);
    pieces in{data + header, n - header, data[4]};
    const byte_feed feed{&in, pieces::next};
    constexpr std::size_t window = 65536;
    const auto room = std::make_unique<unsigned char[]>(window);
    if (mode <= 1) {
        inflater z(feed, room.get(), mode ? deflate64_window : deflate_window, mode == 1);
        run(z, window, -1);
    } else if (mode <= 3) {
        // Bits 1 and 2 of the general purpose flags: the dictionary, the literal tree.
        exploder x(feed, room.get(), implode_window, told, (mode == 3 ? 2u : 0u) | (data[4] & 1 ? 4u : 0u));
        run(x, implode_window, static_cast<std::int64_t>(told));
    } else if (mode <= 6) {
        // Methods 1 to 3 share a decoder; 4 has its own.
        arj_decoder a(feed, room.get(), arj_window, told, mode == 6 ? 4 : 1);
        run(a, arj_window, static_cast<std::int64_t>(told));
    } else {
        walk_headers(data + header, n - header);
    }
    return 0;
}
