// SHA-1 and SHA-256: 64-byte blocks, big-endian words, the length in bits closing the last block.
#include "sha.h"

#include <algorithm>
#include <cstring>

#include "reader.h"

namespace {

constexpr std::uint32_t rotl(std::uint32_t x, unsigned n) { return x << n | x >> (32 - n); }
constexpr std::uint32_t rotr(std::uint32_t x, unsigned n) { return x >> n | x << (32 - n); }

// The message schedule kept as the last 16 words, each round's word made as it is needed.
#define TESMOR_SHA1_ROUND(i, f, k)                                                                       \
    {                                                                                                  \
        std::uint32_t& x = w[(i) & 15];                                                                \
        if ((i) >= 16) x = rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ x, 1);     \
        const std::uint32_t t = rotl(a, 5) + (f) + e + (k) + x;                                        \
        e = d, d = c, c = rotl(b, 30), b = a, a = t;                                                   \
    }

void sha1_block(std::uint32_t* h, const unsigned char* p) {
    std::uint32_t w[16];
    for (unsigned i = 0; i < 16; ++i) w[i] = be32(p + 4 * i);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (unsigned i = 0; i < 20; ++i) TESMOR_SHA1_ROUND(i, d ^ (b & (c ^ d)), 0x5A827999)
    for (unsigned i = 20; i < 40; ++i) TESMOR_SHA1_ROUND(i, b ^ c ^ d, 0x6ED9EBA1)
    for (unsigned i = 40; i < 60; ++i) TESMOR_SHA1_ROUND(i, (b & c) | (d & (b | c)), 0x8F1BBCDC)
    for (unsigned i = 60; i < 80; ++i) TESMOR_SHA1_ROUND(i, b ^ c ^ d, 0xCA62C1D6)
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
}

#undef TESMOR_SHA1_ROUND

constexpr std::uint32_t k256[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5, 0xD807AA98, 0x12835B01,
    0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174, 0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC,
    0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA, 0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147,
    0x06CA6351, 0x14292967, 0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070, 0x19A4C116, 0x1E376C08,
    0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3, 0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208,
    0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};

void sha256_block(std::uint32_t* h, const unsigned char* p) {
    std::uint32_t w[64];
    for (unsigned i = 0; i < 16; ++i) w[i] = be32(p + 4 * i);
    for (unsigned i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (unsigned i = 0; i < 64; ++i) {
        const std::uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k256[i] + w[i];
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

// Feeds p[0, n) through a 64-byte block held between calls.
template <void (*Block)(std::uint32_t*, const unsigned char*)>
void feed(std::uint32_t* h, unsigned char* block, std::size_t& held, std::uint64_t& total, const unsigned char* p,
          std::size_t n) {
    total += n;
    if (held > 0) {
        const std::size_t take = std::min(n, 64 - held);
        std::memcpy(block + held, p, take);
        held += take, p += take, n -= take;
        if (held < 64) return;
        Block(h, block);
        held = 0;
    }
    for (; n >= 64; p += 64, n -= 64) Block(h, p);
    std::memcpy(block, p, n);
    held = n;
}

// The padding: a 1 bit, zeros, and the length in bits in the last 8 bytes of a block.
template <void (*Block)(std::uint32_t*, const unsigned char*)>
void close(std::uint32_t* h, unsigned char* block, std::size_t held, std::uint64_t total) {
    block[held++] = 0x80;
    if (held > 56) {
        std::memset(block + held, 0, 64 - held);
        Block(h, block);
        held = 0;
    }
    std::memset(block + held, 0, 56 - held);
    for (unsigned i = 0; i < 8; ++i) block[56 + i] = static_cast<unsigned char>(total * 8 >> (56 - 8 * i));
    Block(h, block);
}

void put_words(const std::uint32_t* h, unsigned count, unsigned char* out) {
    for (unsigned i = 0; i < count; ++i)
        for (unsigned j = 0; j < 4; ++j) out[4 * i + j] = static_cast<unsigned char>(h[i] >> (24 - 8 * j));
}

}  // namespace

void sha1::add(const unsigned char* p, std::size_t n) { feed<sha1_block>(h_, block_, held_, total_, p, n); }

void sha1::finish(unsigned char out[size]) {
    close<sha1_block>(h_, block_, held_, total_);
    put_words(h_, 5, out);
}

void sha256::add(const unsigned char* p, std::size_t n) { feed<sha256_block>(h_, block_, held_, total_, p, n); }

void sha256::finish(unsigned char out[size]) {
    close<sha256_block>(h_, block_, held_, total_);
    put_words(h_, 8, out);
}
