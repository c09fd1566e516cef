// SHA-1 and SHA-256 (FIPS 180-4) and MD5 (RFC 1321), fed in pieces: the digests installers keep
// of their files (Inno Setup's, SHA-1 up to 6.3 and SHA-256 from 6.4), and those that XAR keeps
// of its table of contents and Parchive of its files.
#pragma once

#include <cstddef>
#include <cstdint>

class sha1 {
public:
    static constexpr std::size_t size = 20;
    void add(const unsigned char* p, std::size_t n);
    // The digest of everything added; nothing may be added after it.
    void finish(unsigned char out[size]);

private:
    std::uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    unsigned char block_[64] = {};
    std::size_t held_ = 0;
    std::uint64_t total_ = 0;
};

class sha256 {
public:
    static constexpr std::size_t size = 32;
    void add(const unsigned char* p, std::size_t n);
    void finish(unsigned char out[size]);

private:
    std::uint32_t h_[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
    unsigned char block_[64] = {};
    std::size_t held_ = 0;
    std::uint64_t total_ = 0;
};

class md5 {
public:
    static constexpr std::size_t size = 16;
    void add(const unsigned char* p, std::size_t n);
    void finish(unsigned char out[size]);

private:
    std::uint32_t h_[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    unsigned char block_[64] = {};
    std::size_t held_ = 0;
    std::uint64_t total_ = 0;
};
