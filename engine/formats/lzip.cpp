// lzip (the lzip manual, "File format"): each member is "LZIP", version 1, the coded dictionary
// size, the LZMA stream (lc 3, lp 0, pb 2, ended by its end marker), and a 20-byte trailer:
// CRC-32 and size of the data, then the member's size (8 bytes) counted from "LZIP" to the
// trailer's end. The header and the stream's start decoded without fault give medium; high
// takes a trailer that verifies: the first member's, where its stream ends within what the
// check decodes (its CRC-32 over the data, its sizes), or else the last member's size leading
// back from the end of the data to a member header.
#include "format_check.h"
#include "lzma_probe.h"

namespace {

constexpr std::size_t header_size = 6, trailer_size = 20, stream_cap = 4096;
// As for lzma-alone: a stream that decodes this far without fault is one.
constexpr std::size_t enough = 64;

// The member header with the stream's first 4 KiB and the trailer after it, in one read; the
// trailer at the end of the data; and the start of the last member when there are several.
constexpr read_budget budget{3, header_size + stream_cap + trailer_size + trailer_size + header_size};

// The level the trailer at the end of the data gives: high when the last member's size leads
// back to a member header like the first's.
confidence last_member(format_reader& r, std::uint64_t at, const unsigned char* h) {
    unsigned char t[trailer_size];
    if (!r.holds(at, header_size + trailer_size) || !r.read(r.size() - trailer_size, t, sizeof t)) return confidence::low;
    const std::uint64_t member = le64(t + 12), span = r.size() - at;
    if (member == span) return confidence::high;
    if (member < header_size + trailer_size || member > span) return confidence::low;
    unsigned char last[header_size];
    if (!r.read(r.size() - member, last, sizeof last)) return confidence::low;
    for (std::size_t i = 0; i < 5; ++i)
        if (last[i] != h[i]) return confidence::low;
    return confidence::high;
}

// at: where "LZIP" starts.
confidence lzip_confidence(format_reader& r, std::uint64_t at) {
    unsigned char b[header_size + stream_cap + trailer_size];
    const long long got = r.read_some(at, b, sizeof b);
    if (got < static_cast<long long>(header_size)) return confidence::low;
    // Dictionary from 4 KiB (2^12) to 512 MiB (2^29), less sixteenths of it; at 4 KiB no fraction
    // is taken off.
    const unsigned exponent = b[5] & 0x1F, sixteenths = b[5] >> 5;
    if (exponent < 12 || exponent > 29 || (exponent == 12 && sixteenths != 0)) return confidence::low;
    const std::uint32_t base = std::uint32_t{1} << exponent;
    const lzma_props p{3, 0, 2, base - sixteenths * (base / 16), lzma_unknown_size};
    const std::size_t n = static_cast<std::size_t>(got) - header_size;
    const lzma_probe_result d = lzma_probe(b + header_size, n < stream_cap ? n : stream_cap, p);
    if (d.end == lzma_probe_end::corrupt || (d.end == lzma_probe_end::running && d.consumed < enough))
        return confidence::low;
    if (d.end == lzma_probe_end::finished) {
        const std::size_t end = header_size + d.consumed;
        if (n - d.consumed < trailer_size) return confidence::medium;
        const unsigned char* t = b + end;
        return le32(t) == d.crc && le64(t + 4) == d.produced && le64(t + 12) == end + trailer_size ? confidence::high
                                                                                                 : confidence::medium;
    }
    return last_member(r, at, b) == confidence::high ? confidence::high : confidence::medium;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x4C\x5A\x49\x50\x01">, 0}};

}  // namespace

extern constinit const format_check lzip_check{"lzip", keys, budget, lzip_confidence, key_rows::elsewhere};
