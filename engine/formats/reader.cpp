// The budgeted reader and the checksums the format readers share.
#include "reader.h"

#include <array>
#include <cstring>

bool format_reader::read(std::uint64_t off, void* buf, std::size_t n) {
    return read_some(off, buf, n) == static_cast<long long>(n);
}

long long format_reader::read_some(std::uint64_t off, void* buf, std::size_t n) {
    if (size_known()) {
        if (off > size()) return -1;
        if (n > size() - off) n = static_cast<std::size_t>(size() - off);
    }
    if (n == 0) return 0;
    if (off <= known_size_ && n <= known_size_ - off) {
        std::memcpy(buf, known_ + off, n);
        return static_cast<long long>(n);
    }
    if (left_.reads == 0 || n > left_.bytes) return -1;
    --left_.reads;
    left_.bytes -= n;
    const long long got = src_.read_at(src_.ctx, off, buf, n);
    if (got >= 0 && static_cast<std::size_t>(got) <= n) return got;
    failed_ = true;
    return -1;
}

const unsigned char* format_reader::view(std::uint64_t off, std::size_t n) {
    if (off <= known_size_ && n <= known_size_ - off) return known_ + off;
    if (n > reader_scratch || !read(off, scratch_, n)) return nullptr;
    return scratch_;
}

namespace {

template <std::uint32_t Poly>
constexpr std::array<std::uint32_t, 256> reflected_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ Poly : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr auto crc32_table = reflected_table<0xEDB88320u>();
constexpr auto crc16_table = reflected_table<0xA001u>();

}  // namespace

std::uint32_t crc32(const unsigned char* p, std::size_t n, std::uint32_t crc) {
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = crc32_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::uint16_t crc16(const unsigned char* p, std::size_t n, std::uint16_t crc) {
    for (std::size_t i = 0; i < n; ++i) crc = static_cast<std::uint16_t>(crc16_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8));
    return crc;
}

std::uint16_t crc_ccitt(const unsigned char* p, std::size_t n) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ p[i] << 8);
        for (int b = 0; b < 8; ++b) crc = static_cast<std::uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::uint32_t adler32(const unsigned char* p, std::size_t n) {
    std::uint32_t a = 1, b = 0;
    for (std::size_t i = 0; i < n; ++i) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

bool printable(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    return true;
}
