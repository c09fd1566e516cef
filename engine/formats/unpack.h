// What the decompressors of our own share: their input pulled a piece at a time, the window
// their output is made in and handed out from, and the bit readers of both bit orders.
#pragma once

#include <cstddef>
#include <cstdint>

// Where a decoder pulls its packed bytes from.
struct byte_feed {
    void* ctx;
    // The next piece of input into *p: its length, 0 at the end of the input, -1 when the input
    // cannot be read.
    long long (*next)(void* ctx, const unsigned char** p);
};

// A feed over bytes in memory, all of them in one piece.
struct memory_feed {
    const unsigned char* data;
    std::size_t size;
    bool given = false;

    static long long next(void* ctx, const unsigned char** p) {
        auto& m = *static_cast<memory_feed*>(ctx);
        if (m.given) return 0;
        m.given = true;
        *p = m.data;
        return static_cast<long long>(m.size);
    }
    byte_feed feed() { return {this, next}; }
};

enum class unpack_status {
    piece,        // a piece of output
    end,          // the output is complete
    bad,          // the packed data breaks its format's rules
    cut,          // the input ends before the output does
    read_error,   // the feed could not be read
};

// A decompressor's output, made piece by piece.
class decoder {
public:
    virtual ~decoder() = default;
    // The next piece into [*p, *p + *n): valid until the next call.
    virtual unpack_status next(const unsigned char** p, std::size_t* n) = 0;
};

// The output made in a ring the size of the format's longest match distance at least: each
// piece is a run of the ring, which the next piece does not overwrite.
struct out_window {
    unsigned char* buf;
    std::size_t size;
    std::size_t pos = 0;        // where the next byte goes
    std::size_t start = 0;      // of the piece being made
    std::size_t stop = 0;       // where the piece being made must end
    std::uint64_t total = 0;    // bytes made

    out_window(unsigned char* b, std::size_t n) : buf(b), size(n) {}

    // Starts a piece of at most `most` bytes, at the ring's start once its end is reached.
    void begin(std::size_t most) {
        if (pos == size) pos = 0;
        start = pos;
        stop = most < size - pos ? pos + most : size;
    }
    bool full() const { return pos == stop; }
    std::size_t made() const { return pos - start; }
    void put(unsigned char b) {
        buf[pos++] = b;
        ++total;
    }
    // Whether a match may reach d bytes back.
    bool reaches(std::uint64_t d) const { return d >= 1 && d <= total && d <= size; }
    // The byte d back (reaches(d)).
    unsigned char back(std::size_t d) const { return buf[pos >= d ? pos - d : pos + size - d]; }
};

// The bytes of a feed one at a time, zeros past its end, with what the bit readers need to
// tell a cut input from a failed one.
class feed_bytes {
public:
    explicit feed_bytes(byte_feed f) : feed_(f) {}

    bool cut() const { return cut_; }
    bool failed() const { return failed_; }

protected:
    unsigned byte() {
        if (at_ == end_ && !more()) {
            padded_ += 8;
            return 0;
        }
        return *at_++;
    }

    int padded_ = 0;   // of the bits held, the zeros past the input's end (always the last)
    bool cut_ = false;

private:
    bool more() {
        if (ended_) return false;
        const unsigned char* p = nullptr;
        const long long got = feed_.next(feed_.ctx, &p);
        if (got <= 0) {
            ended_ = true;
            failed_ = got < 0;
            return false;
        }
        at_ = p;
        end_ = p + got;
        return true;
    }

    byte_feed feed_;
    const unsigned char* at_ = nullptr;
    const unsigned char* end_ = nullptr;
    bool ended_ = false, failed_ = false;
};

// Bits of a feed, least significant first (deflate, implode). Past the input's end the reader
// gives zeros to look at, and taking one of them marks the input as cut.
class lsb_bits : public feed_bytes {
public:
    explicit lsb_bits(byte_feed f) : feed_bytes(f) {}

    // The next n bits (n at most 32) without taking them.
    std::uint32_t peek(int n) {
        while (have_ < n) {
            buf_ |= static_cast<std::uint64_t>(byte()) << have_;
            have_ += 8;
        }
        return static_cast<std::uint32_t>(buf_ & ((std::uint64_t{1} << n) - 1));
    }
    void drop(int n) {
        buf_ >>= n;
        have_ -= n;
        if (have_ < padded_) cut_ = true;
    }
    std::uint32_t take(int n) {
        const std::uint32_t v = peek(n);
        drop(n);
        return v;
    }
    // Drops the bits up to the next byte boundary.
    void align() { drop(have_ % 8); }

private:
    std::uint64_t buf_ = 0;
    int have_ = 0;
};

// Bits of a feed, most significant first (ARJ), ending as lsb_bits does.
class msb_bits : public feed_bytes {
public:
    explicit msb_bits(byte_feed f) : feed_bytes(f) {}

    std::uint32_t peek(int n) {
        while (have_ < n) {
            buf_ |= static_cast<std::uint64_t>(byte()) << (56 - have_);
            have_ += 8;
        }
        return n == 0 ? 0 : static_cast<std::uint32_t>(buf_ >> (64 - n));
    }
    void drop(int n) {
        buf_ <<= n;
        have_ -= n;
        if (have_ < padded_) cut_ = true;
    }
    std::uint32_t take(int n) {
        const std::uint32_t v = peek(n);
        drop(n);
        return v;
    }

private:
    std::uint64_t buf_ = 0;
    int have_ = 0;
};
