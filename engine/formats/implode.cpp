// Implode's trees and data (APPNOTE 5.3.7 to 5.3.13). The Shannon-Fano codes are the canonical
// codes of their lengths with every bit inverted: PKZIP assigns them from the longest up and
// stores them complemented, which comes to the same strings.
#include "implode.h"

namespace {

// A match is at least this long: 3 with a literal tree, 2 without.
constexpr unsigned min_match_with_literals = 3, min_match_without = 2;
// The length tree's last value takes 8 more bits.
constexpr int long_length = 63;

}  // namespace

exploder::exploder(byte_feed in, unsigned char* window, std::size_t window_size, std::uint64_t size, unsigned flags)
    : bits_(in), out_(window, window_size), size_(size), big_((flags & 2) != 0), literal_tree_((flags & 4) != 0) {}

unpack_status exploder::fault(unpack_status s) {
    failed_ = true;
    failure_ = s;
    return s;
}

// A tree as stored: a byte giving the bytes that follow less one, each a run of code lengths
// (low nibble: the length less one; high nibble: how many symbols in a row less one), which
// together give every symbol its length.
template <int N>
bool exploder::read_tree(prefix_code<N>& tree) {
    unsigned char lengths[N];
    int filled = 0;
    for (unsigned runs = bits_.take(8) + 1; runs > 0; --runs) {
        const unsigned b = bits_.take(8);
        const int count = static_cast<int>(b >> 4) + 1;
        if (filled + count > N) return false;
        for (int k = 0; k < count; ++k) lengths[filled++] = static_cast<unsigned char>((b & 15) + 1);
    }
    return filled == N && !bits_.cut() && tree.build(lengths, N, true);
}

unpack_status exploder::next(const unsigned char** p, std::size_t* n) {
    if (failed_) return failure_;
    if (!started_) {
        started_ = true;
        if ((literal_tree_ && !read_tree(literals_)) || !read_tree(lengths_) || !read_tree(distances_))
            return fault(bits_.failed() ? unpack_status::read_error : bits_.cut() ? unpack_status::cut : unpack_status::bad);
    }
    if (out_.total == size_) return unpack_status::end;
    const std::uint64_t left = size_ - out_.total;
    out_.begin(left < out_.size ? static_cast<std::size_t>(left) : out_.size);
    const int low_bits = big_ ? 7 : 6;
    while (!out_.full()) {
        if (copy_left_ > 0) {
            // Before the first byte the dictionary holds zeros.
            for (; copy_left_ > 0 && !out_.full(); --copy_left_)
                out_.put(copy_distance_ <= out_.total ? out_.back(copy_distance_) : 0);
            continue;
        }
        if (bits_.take(1)) {
            const int b = literal_tree_ ? literals_.decode(bits_, true) : static_cast<int>(bits_.take(8));
            if (b < 0) return fault(unpack_status::bad);
            if (bits_.cut()) break;
            out_.put(static_cast<unsigned char>(b));
            continue;
        }
        const std::uint32_t low = bits_.take(low_bits);
        const int high = distances_.decode(bits_, true);
        int len = lengths_.decode(bits_, true);
        if (high < 0 || len < 0) return fault(unpack_status::bad);
        if (len == long_length) len += static_cast<int>(bits_.take(8));
        if (bits_.cut()) break;
        copy_distance_ = (static_cast<std::uint32_t>(high) << low_bits | low) + 1;
        copy_left_ = static_cast<std::uint32_t>(len) + (literal_tree_ ? min_match_with_literals : min_match_without);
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
