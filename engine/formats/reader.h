// What every format reader reads through: whole ranges inside the data, within a budget of
// reads and bytes fixed per format, and the fields and checksums of headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/byte_source.h"

// How far a reader may go beyond what identification already read.
struct read_budget {
    unsigned reads;
    std::size_t bytes;
};

// A budget that holds nothing back, for readers whose reads are counted or bounded elsewhere (the
// analyzers, whose analysis counts them itself; the walk, reading a container it opened).
inline constexpr read_budget unlimited{~0u, ~std::size_t{0}};

// Room a reader needs for the largest range a check looks at in one piece: the end of a ZIP
// archive with the longest comment (65535 bytes and the 22-byte end record).
inline constexpr std::size_t reader_scratch = 65536 + 512;

// A byte source seen through a budget: a read is granted only when it lies wholly inside the
// data (when its size is known) and within the reads and bytes left; nothing else is read.
// The checks keep small headers on the stack and look at larger ranges through view().
class format_reader {
public:
    // scratch: reader_scratch bytes for view(). known: the first known_size bytes of the data,
    // as identification already read them; reading or viewing inside them costs nothing of the
    // budget. The two must not overlap.
    format_reader(const byte_source& src, read_budget budget, unsigned char* scratch, const unsigned char* known = nullptr,
                  std::size_t known_size = 0)
        : src_(src), left_(budget), scratch_(scratch), known_(known), known_size_(known ? known_size : 0) {}

    bool size_known() const { return src_.size >= 0; }
    // The data's size; 0 when it is not known.
    std::uint64_t size() const { return src_.size < 0 ? 0 : static_cast<std::uint64_t>(src_.size); }
    // Whether [off, off + n) lies inside data of known size.
    bool holds(std::uint64_t off, std::uint64_t n) const { return size_known() && off <= size() && n <= size() - off; }

    // Exactly n bytes at off into buf; false past the data, past the budget or on a read error.
    bool read(std::uint64_t off, void* buf, std::size_t n);
    // Up to n bytes at off, clipped to the data's end; how many were read, or -1 as read() fails.
    long long read_some(std::uint64_t off, void* buf, std::size_t n);
    // Exactly n bytes at off (n at most reader_scratch), in place in the known bytes or else read
    // into the scratch room, which the next view() reuses; null as read() fails.
    const unsigned char* view(std::uint64_t off, std::size_t n);

    read_budget left() const { return left_; }
    // The source read through, for a reader that takes a byte source itself.
    const byte_source& source() const { return src_; }
    // Whether the source itself failed a read (not a read refused by the bounds or the budget).
    bool failed() const { return failed_; }

private:
    byte_source src_;
    read_budget left_;
    unsigned char* scratch_;
    const unsigned char* known_;
    std::size_t known_size_;
    bool failed_ = false;
};

inline std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t le32(const unsigned char* p) { return le16(p) | static_cast<std::uint32_t>(le16(p + 2)) << 16; }
inline std::uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }
inline std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t be32(const unsigned char* p) { return static_cast<std::uint32_t>(be16(p)) << 16 | be16(p + 2); }
inline std::uint64_t be64(const unsigned char* p) { return static_cast<std::uint64_t>(be32(p)) << 32 | be32(p + 4); }

// CRC-32 of IEEE 802.3 (zip, gzip, xz, 7-Zip, ARJ, RAR): crc32(p, n) of the whole, or carried
// on over pieces as crc32(q, m, crc32(p, n)).
std::uint32_t crc32(const unsigned char* p, std::size_t n, std::uint32_t crc = 0);

// CRC-16 with the polynomial 0x8005, reflected, from 0 (LHA and ARC).
std::uint16_t crc16(const unsigned char* p, std::size_t n, std::uint16_t crc = 0);

// CRC-16 of CCITT, the polynomial 0x1021 not reflected, from 0 (BinHex 4.0 and NuFX).
std::uint16_t crc_ccitt(const unsigned char* p, std::size_t n);

// Adler-32 (lzop's header).
std::uint32_t adler32(const unsigned char* p, std::size_t n);

// Whether p[0, n) holds only the bytes of a printable ASCII text (0x20 to 0x7E).
bool printable(const unsigned char* p, std::size_t n);
