// NSIS's own bzip2, which libbz2 cannot read: no "BZh" stream header, each block led by the
// byte 0x31 and its 24-bit origin pointer (no block magic, no CRC, no randomised bit), the
// stream ended by the byte 0x17 with no CRC; within a block the bzip2 format as published.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class nsis_bzip2 {
public:
    // Where the compressed bytes come from: bytes read into buf, 0 at their end, -1 on a read error.
    struct input {
        void* ctx;
        long long (*read)(void* ctx, unsigned char* buf, std::size_t n);
    };

    enum class result { ok, end, damaged, read_error };

    explicit nsis_bzip2(input in);
    ~nsis_bzip2();
    nsis_bzip2(const nsis_bzip2&) = delete;
    nsis_bzip2& operator=(const nsis_bzip2&) = delete;

    // Up to n bytes of the data into out, *made of them (at least one when ok); end once the
    // stream has ended.
    result read(unsigned char* out, std::size_t n, std::size_t* made);

private:
    struct huffman;

    result next_block();
    result bits(unsigned count, std::uint32_t* v);
    result symbol(const huffman& table, unsigned* sym);

    input in_;
    unsigned char buf_[16384];
    std::size_t at_ = 0, have_ = 0;
    std::uint64_t bit_buffer_ = 0;
    unsigned bit_count_ = 0;
    bool ended_ = false;

    // The block: each byte in the low 8 bits of its entry, the inverse transform's links above.
    std::vector<std::uint32_t> tt_;
    std::uint32_t block_size_ = 0, used_ = 0, position_ = 0;
    // The run-length stage: after four equal bytes the next one counts further copies.
    unsigned char last_ = 0;
    unsigned run_ = 0, copies_ = 0;
};
