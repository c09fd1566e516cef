// BinHex 4.0 (RFC 1741): the comment line "(This file must be converted with BinHex 4.0)", then
// a colon and the data in 64-column lines of a 64-character alphabet, six bits a character;
// decoded, 0x90 marks a run (0x90 0 the byte 0x90 itself). The data begins with the header: the
// name's length (1 to 63) and the name, a version 0, type, creator, flags, the lengths of the
// two forks, then the CRC-16 (CCITT, from 0) of all of it.
#include "format_check.h"

#include <cstring>

namespace {

constexpr std::size_t cap = 1024, header_cap = 1 + 63 + 1 + 4 + 4 + 2 + 4 + 4 + 2;
constexpr char alphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

int value(unsigned char c) {
    const char* p = c ? std::strchr(alphabet, c) : nullptr;
    return p ? static_cast<int>(p - alphabet) : -1;
}

// The first 1 KiB: the comment line, the first lines of data and in them the header.
constexpr read_budget budget{1, 1024};

// at: where "(This file must be converted with BinHex" starts.
confidence binhex_confidence(format_reader& r, std::uint64_t at) {
    if (!r.size_known() || r.size() <= at) return confidence::low;
    const std::uint64_t left = r.size() - at;
    const std::size_t n = left < cap ? static_cast<std::size_t>(left) : cap;
    const unsigned char* h = r.view(at, n);
    if (!h) return confidence::low;
    // The comment line's end, blank lines, then the colon.
    const void* close = std::memchr(h, ')', n);
    if (!close) return confidence::low;
    std::size_t i = static_cast<const unsigned char*>(close) - h + 1;
    while (i < n && (h[i] == '\r' || h[i] == '\n' || h[i] == ' ' || h[i] == '\t')) ++i;
    if (i >= n || h[i] != ':') return confidence::low;
    // Six bits a character, line breaks skipped, runs expanded, up to the header's end.
    unsigned char out[header_cap + 256];
    std::size_t made = 0, column = 1;
    unsigned bits = 0, held = 0;
    bool run = false;
    unsigned char last = 0;
    std::size_t need = header_cap;
    for (++i; i < n && made < need; ++i) {
        if (h[i] == '\r' || h[i] == '\n') {
            if (column != 0 && column != 64) return confidence::low;
            column = 0;
            continue;
        }
        const int v = value(h[i]);
        if (v < 0 || ++column > 64) return confidence::low;
        bits = bits << 6 | static_cast<unsigned>(v);
        held += 6;
        if (held < 8) continue;
        held -= 8;
        const unsigned char byte = static_cast<unsigned char>(bits >> held);
        bits &= (1u << held) - 1;
        if (run) {
            run = false;
            if (byte == 0) {
                out[made++] = last = 0x90;
            } else {
                for (unsigned k = 1; k < byte && made < sizeof out; ++k) out[made++] = last;
            }
        } else if (byte == 0x90) {
            run = true;
        } else {
            out[made++] = last = byte;
        }
        if (made == 0) continue;
        if (out[0] == 0 || out[0] > 63) return confidence::low;
        need = 1 + std::size_t{out[0]} + 1 + 4 + 4 + 2 + 4 + 4 + 2;
    }
    // The lines read are whole and of the alphabet; the header ends in a CRC of it.
    if (made < need || out[1 + out[0]] != 0) return confidence::low;
    return crc_ccitt(out, need - 2) == be16(out + need - 2) ? confidence::high : confidence::medium;
}

constexpr check_key keys[] = {{0, sigdb::sig<"\x28\x54\x68\x69\x73\x20\x66\x69\x6C\x65\x20\x6D\x75\x73\x74\x20\x62\x65\x20\x63\x6F\x6E\x76\x65\x72\x74\x65\x64\x20\x77\x69\x74\x68\x20\x42\x69\x6E\x48\x65\x78">, 0}};

}  // namespace

extern constinit const format_check binhex_check{"binhex", keys, budget, binhex_confidence, key_rows::builtin};
