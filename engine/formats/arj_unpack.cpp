// ARJ's two decoders, a code at a time into the window, going on from there at the next call.
#include "arj_unpack.h"

namespace {

constexpr unsigned min_match = 3;
constexpr int char_count_bits = 9, position_count_bits = 5, length_count_bits = 5;
// The length code's lengths: after the third, two bits give a run of unused codes.
constexpr int length_zeros_after = 3;
// A length of 7 or more is written as 7 in three bits, then one 1 bit more for each one above.
constexpr unsigned long_length = 7;
// Method 4: a length's width grows from 0 up to 7 bits, a distance's from 9 up to 13, by a
// unary prefix; each width taken adds the values the narrower widths hold.
constexpr int fastest_length_from = 0, fastest_length_to = 7, fastest_distance_from = 9, fastest_distance_to = 13;

}  // namespace

arj_decoder::arj_decoder(byte_feed in, unsigned char* window, std::size_t window_size, std::uint64_t size, int method)
    : bits_(in), out_(window, window_size), size_(size), method_(method) {}

unpack_status arj_decoder::fault(unpack_status s) {
    failed_ = true;
    failure_ = s;
    return s;
}

// The code lengths of a position or length code: a count, then each length in three bits
// (longer ones extended), or, for a count of 0, the one symbol every code is.
template <int N>
bool arj_decoder::read_lengths(prefix_code<N>& code, int count_bits, int zeros_after) {
    const unsigned n = bits_.take(count_bits);
    if (n == 0) {
        const unsigned only = bits_.take(count_bits);
        if (only >= N) return false;
        code.single(static_cast<int>(only));
        return true;
    }
    if (n > N) return false;
    unsigned char len[N] = {};
    for (unsigned i = 0; i < n;) {
        unsigned c = bits_.take(3);
        if (c == long_length)
            while (bits_.take(1))
                if (++c > prefix_code<N>::max_bits || bits_.cut()) return false;
        len[i++] = static_cast<unsigned char>(c);
        if (static_cast<int>(i) == zeros_after) {
            const unsigned zeros = bits_.take(2);
            if (i + zeros > static_cast<unsigned>(N)) return false;
            i += zeros;
        }
    }
    return !bits_.cut() && code.build(len, N, false);
}

// The literal and length code's lengths, themselves coded by the length code: 0 to 2 stand
// for runs of unused codes (1, 3 to 18, 20 to 531 of them), the others for lengths 1 to 16.
bool arj_decoder::read_char_lengths() {
    const unsigned n = bits_.take(char_count_bits);
    if (n == 0) {
        const unsigned only = bits_.take(char_count_bits);
        if (only >= char_codes) return false;
        chars_.single(static_cast<int>(only));
        return true;
    }
    if (n > char_codes) return false;
    unsigned char len[char_codes] = {};
    for (unsigned i = 0; i < n;) {
        const int c = lengths_.decode(bits_);
        if (c < 0 || bits_.cut()) return false;
        if (c > 2) {
            len[i++] = static_cast<unsigned char>(c - 2);
            continue;
        }
        const unsigned run = c == 0 ? 1 : c == 1 ? bits_.take(4) + 3 : bits_.take(char_count_bits) + 20;
        if (i + run > char_codes) return false;
        i += run;
    }
    return !bits_.cut() && chars_.build(len, char_codes, false);
}

// One code of methods 1 to 3: a literal or a match; false on data that breaks the rules.
bool arj_decoder::huffman_step() {
    if (block_left_ == 0) {
        const std::uint32_t n = bits_.take(16);
        block_left_ = n == 0 ? 0x10000 : n;   // a count of 0 is the most, as ARJ counts down from it
        if (!read_lengths(lengths_, length_count_bits, length_zeros_after) || !read_char_lengths() ||
            !read_lengths(positions_, position_count_bits, -1))
            return false;
    }
    --block_left_;
    const int c = chars_.decode(bits_);
    if (c < 0) return false;
    if (c < 256) {
        if (!bits_.cut()) out_.put(static_cast<unsigned char>(c));
        return true;
    }
    int p = positions_.decode(bits_);
    if (p < 0) return false;
    if (p > 1) p = (1 << (p - 1)) + static_cast<int>(bits_.take(p - 1));
    if (bits_.cut()) return true;
    copy_distance_ = static_cast<std::size_t>(p) + 1;
    copy_left_ = static_cast<std::uint32_t>(c - 256) + min_match;
    return out_.reaches(copy_distance_);
}

bool arj_decoder::fastest_step() {
    const auto value = [this](int from, int to) {
        unsigned plus = 0;
        int width = from;
        for (; width < to && bits_.take(1); ++width) plus += 1u << width;
        return plus + bits_.take(width);
    };
    const unsigned len = value(fastest_length_from, fastest_length_to);
    if (len == 0) {
        const unsigned b = bits_.take(8);
        if (!bits_.cut()) out_.put(static_cast<unsigned char>(b));
        return true;
    }
    const unsigned p = value(fastest_distance_from, fastest_distance_to);
    if (bits_.cut()) return true;
    copy_distance_ = p + 1;
    copy_left_ = len - 1 + min_match;
    return out_.reaches(copy_distance_);
}

unpack_status arj_decoder::next(const unsigned char** p, std::size_t* n) {
    if (failed_) return failure_;
    if (out_.total == size_) return unpack_status::end;
    const std::uint64_t left = size_ - out_.total;
    out_.begin(left < out_.size ? static_cast<std::size_t>(left) : out_.size);
    while (!out_.full() && !bits_.cut()) {
        if (copy_left_ > 0) {
            for (; copy_left_ > 0 && !out_.full(); --copy_left_) out_.put(out_.back(copy_distance_));
            continue;
        }
        if (!(method_ == 4 ? fastest_step() : huffman_step()) && !bits_.cut()) return fault(unpack_status::bad);
    }
    if (bits_.cut() || bits_.failed()) {
        const unpack_status s = bits_.failed() ? unpack_status::read_error : unpack_status::cut;
        if (out_.made() == 0) return fault(s);
        fault(s);
    }
    *p = out_.buf + out_.start;
    *n = out_.made();
    return unpack_status::piece;
}
