// lzma-alone (.lzma, .tlz; liblzma's alone_decoder.c and the LZMA SDK's lzma.txt): a properties
// byte (lc, lp, pb), the dictionary size and the uncompressed size (-1: not known, an end
// marker ends the stream), 13 bytes, then the LZMA stream. The format carries no checksum: the
// stream's start, decoded without fault, is what there is to confirm, so medium at most.
#include "format_check.h"
#include "lzma_probe.h"

namespace {

constexpr std::size_t header_size = 13, stream_cap = 4096;
// A stream that decodes this far without fault (or ends cleanly before) is one: random bytes
// behind the header fault within a few dozen packets.
constexpr std::size_t enough = 64;

// The header and the stream's first 4 KiB, in one read.
constexpr read_budget budget{1, header_size + stream_cap};

// at: where the properties byte stands.
confidence lzma_alone_confidence(format_reader& r, std::uint64_t at) {
    unsigned char b[header_size + stream_cap];
    const long long got = r.read_some(at, b, sizeof b);
    if (got < static_cast<long long>(header_size)) return confidence::low;
    lzma_props p{};
    // liblzma's own bound on the size it reads: 256 GiB.
    if (!lzma_decode_props(b[0], &p) || p.pb > 4) return confidence::low;
    p.dictionary = le32(b + 1);
    p.size = le64(b + 5);
    if (p.size != lzma_unknown_size && p.size >= std::uint64_t{1} << 38) return confidence::low;
    const lzma_probe_result d = lzma_probe(b + header_size, static_cast<std::size_t>(got) - header_size, p);
    return d.end == lzma_probe_end::finished || (d.end == lzma_probe_end::running && d.consumed >= enough)
               ? confidence::medium
               : confidence::low;
}

using sigdb::sig;

// The rows of the modern table: properties 5D, each preset's dictionary, the size not known.
constexpr check_key keys[] = {
    {0, sig<"\x5D\x00\x00\x04\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF">, 0},
    {0, sig<"\x5D\x00\x00\x10\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF">, 0},
    {0, sig<"\x5D\x00\x00\x20\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF">, 0},
    {0, sig<"\x5D\x00\x00\x40\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF">, 0},
    {0, sig<"\x5D\x00\x00\x80\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF">, 0},
    {0, sig<"\x5D\x00\x00\x00\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF">, 0},
    {0, sig<"\x5D\x00\x00\x00\x02\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF">, 0},
    {0, sig<"\x5D\x00\x00\x00\x04\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF">, 0},
};

}  // namespace

extern constinit const format_check lzma_alone_check{"lzma_alone", keys, budget, lzma_alone_confidence,
                                                     key_rows::elsewhere};
