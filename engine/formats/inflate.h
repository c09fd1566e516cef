// Raw DEFLATE (RFC 1951) and Deflate64, PKWARE's variant with a 64 KiB window (APPNOTE 4.4.5,
// method 9): a streaming decoder, and over it the decoding of a stream's first bytes into one
// buffer, enough of a zip member to read a manifest's head.
#pragma once

#include <cstddef>

#include "engine/formats/huffman.h"
#include "engine/formats/unpack.h"

// Decodes in[0, in_len) into out, stopping when out_cap bytes are made or the input ends: the
// bytes made, or -1 when the data is not DEFLATE. A stream cut short is not an error: what was
// made of it is returned.
long long inflate_head(const unsigned char* in, std::size_t in_len, unsigned char* out, std::size_t out_cap);

// The window each kind needs: the longest distance a match may reach back.
inline constexpr std::size_t deflate_window = 32768;
inline constexpr std::size_t deflate64_window = 65536;

// A DEFLATE or Deflate64 stream from feed, made in window[0, window_size) (at least the kind's
// window) a piece at a time; the pieces end with the stream's last block. Deflate64 differs in
// three places: length code 285 takes 16 extra bits (lengths 3 to 65538), distance codes 30
// and 31 reach 64 KiB back, and so does the window.
class inflater final : public decoder {
public:
    inflater(byte_feed in, unsigned char* window, std::size_t window_size, bool deflate64);
    unpack_status next(const unsigned char** p, std::size_t* n) override;

    // Pieces of at most this many bytes.
    void limit_pieces(std::size_t most) { piece_ = most; }
    std::uint64_t made() const { return out_.total; }

private:
    enum class state { header, stored, codes, done, failed };
    static constexpr int lit_codes = 288, dist_codes = 32;

    bool header();
    bool dynamic_tables();
    unpack_status fault(unpack_status s);

    lsb_bits bits_;
    out_window out_;
    bool deflate64_;
    std::size_t piece_ = 32768;
    state state_ = state::header;
    bool last_ = false;                 // the block being read is the stream's last
    std::uint32_t stored_left_ = 0;     // bytes of the stored block still to copy
    std::uint32_t copy_left_ = 0;       // of a match being copied
    std::size_t copy_distance_ = 0;
    unpack_status failure_ = unpack_status::bad;
    prefix_code<lit_codes> lit_;
    prefix_code<dist_codes> dist_;
};
