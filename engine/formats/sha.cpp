// SHA-1, SHA-256 and MD5: 64-byte blocks, the length in bits closing the last block; SHA's words
// big-endian, MD5's little-endian.
#include "sha.h"

#include <algorithm>
#include <cstring>

#include "reader.h"

namespace {

// n must be 1 to 31, since 0 would shift a 32-bit word by 32, which is undefined.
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

// Folds one 64-byte block into the five state words. The schedule is a ring of 16 words: at round
// i, w[i & 15] still holds word i - 16, and offsets 13, 8 and 2 reach words i - 3, i - 8 and i -
// 14. Round 16, for example, rewrites w[0] from w[13], w[8], w[2] and its own old value, so the
// rounds must run in order.
void sha1_block(std::uint32_t* h, const unsigned char* p) {
    std::uint32_t w[16];
    for (unsigned i = 0; i < 16; ++i) w[i] = be32(p + 4 * i);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    // This form of the choice function takes c's bit where b has a 1 and d's bit where it has a 0.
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

// Folds one block into the eight state words. Unlike SHA-1 above, the whole 64-word schedule is
// expanded before the rounds begin. The eighth working variable is called k because h already
// names the state.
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
        // The shift runs from the oldest variable to the newest, so each takes its neighbour's
        // value before that is overwritten; e must take d + t1 before d changes.
        k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

constexpr std::uint32_t md5_k[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501, 0x698098D8, 0x8B44F7AF,
    0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821, 0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA,
    0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8, 0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8,
    0x676F02D9, 0x8D2A4C8A, 0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665, 0xF4292244, 0x432AFF97,
    0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1, 0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1,
    0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};
// Each round's shift, four to a quarter of the rounds.
constexpr unsigned md5_shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Folds one block into the four state words. Every 16 rounds use each message word once, with g
// choosing the order and f the mixing function.
void md5_block(std::uint32_t* h, const unsigned char* p) {
    std::uint32_t m[16];
    for (unsigned i = 0; i < 16; ++i) m[i] = le32(p + 4 * i);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (unsigned i = 0; i < 64; ++i) {
        std::uint32_t f;
        unsigned g;
        if (i < 16) {
            f = (b & c) | (~b & d), g = i;
        } else if (i < 32) {
            // The word index steps by 5 modulo 16: round 16 reads m[1], round 17 m[6], round 18
            // m[11], round 19 m[0].
            f = (d & b) | (~d & c), g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d, g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d), g = (7 * i) & 15;
        }
        f += a + md5_k[i] + m[g];
        // c takes the old b before b is increased. The shift is picked by quarter and by position
        // in a group of four: round 17 uses md5_shift[1][1], which is 9.
        a = d, d = c, c = b, b += rotl(f, md5_shift[i / 16][i % 4]);
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
}

// Feeds p[0, n) through a 64-byte block held between calls.
template <void (*Block)(std::uint32_t*, const unsigned char*)>
void feed(std::uint32_t* h, unsigned char* block, std::size_t& held, std::uint64_t& total, const unsigned char* p,
          std::size_t n) {
    // total counts bytes, not bits, and includes those still waiting in the block; close() needs
    // it for the length field. Between calls held stays below 64. With 10 bytes held and 70 added,
    // 54 complete the block and the other 16 become the new held bytes.
    total += n;
    if (held > 0) {
        const std::size_t take = std::min(n, 64 - held);
        std::memcpy(block + held, p, take);
        held += take, p += take, n -= take;
        // Without this return, the end of the function would set held to the remaining n, which is
        // 0, and lose the partial block.
        if (held < 64) return;
        Block(h, block);
        held = 0;
    }
    // Whole blocks are hashed straight from the caller's memory; only the remainder under 64 bytes
    // is copied.
    for (; n >= 64; p += 64, n -= 64) Block(h, p);
    std::memcpy(block, p, n);
    held = n;
}

// The padding: a 1 bit, zeros, and the length in bits in the last 8 bytes of a block.
template <void (*Block)(std::uint32_t*, const unsigned char*), bool BigEndian = true>
void close(std::uint32_t* h, unsigned char* block, std::size_t held, std::uint64_t total) {
    // feed() leaves at most 63 bytes held, so there is always room for this marker byte.
    block[held++] = 0x80;
    // The length needs the last 8 bytes, so data and marker may fill at most 56. A 55-byte message
    // closes in one block; a 56-byte one has held at 57 here, so this block is zero-filled and
    // hashed and the length goes into another.
    if (held > 56) {
        std::memset(block + held, 0, 64 - held);
        Block(h, block);
        held = 0;
    }
    std::memset(block + held, 0, 56 - held);
    // The byte count becomes bits, modulo 2^64. For 3 bytes the value is 24, stored in block[63]
    // when big-endian and in block[56] when little-endian.
    for (unsigned i = 0; i < 8; ++i)
        block[56 + i] = static_cast<unsigned char>(total * 8 >> (BigEndian ? 56 - 8 * i : 8 * i));
    Block(h, block);
}

// Writes each word highest byte first, so out must have room for 4 * count bytes.
void put_words(const std::uint32_t* h, unsigned count, unsigned char* out) {
    for (unsigned i = 0; i < count; ++i)
        for (unsigned j = 0; j < 4; ++j) out[4 * i + j] = static_cast<unsigned char>(h[i] >> (24 - 8 * j));
}

}  // namespace

void sha1::add(const unsigned char* p, std::size_t n) { feed<sha1_block>(h_, block_, held_, total_, p, n); }

void sha1::finish(unsigned char out[size]) {
    // close() hashes the padding into h_ itself and takes held_ by value, so the object is not
    // reset: a second finish() would pad an already closed state and give another digest.
    close<sha1_block>(h_, block_, held_, total_);
    put_words(h_, 5, out);
}

void sha256::add(const unsigned char* p, std::size_t n) { feed<sha256_block>(h_, block_, held_, total_, p, n); }

void sha256::finish(unsigned char out[size]) {
    close<sha256_block>(h_, block_, held_, total_);
    put_words(h_, 8, out);
}

void md5::add(const unsigned char* p, std::size_t n) { feed<md5_block>(h_, block_, held_, total_, p, n); }

void md5::finish(unsigned char out[size]) {
    // MD5 stores its length lowest byte first, hence the false. Its digest words go out in that
    // order too, so put_words() cannot be used here.
    close<md5_block, false>(h_, block_, held_, total_);
    for (unsigned i = 0; i < 4; ++i)
        for (unsigned j = 0; j < 4; ++j) out[4 * i + j] = static_cast<unsigned char>(h_[i] >> (8 * j));
}
