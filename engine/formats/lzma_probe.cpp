// The LZMA probe: a range decoder and the packet decoder the LZMA SDK documents, with
// its probability model, decoding into a window it keeps whole.
#include "lzma_probe.h"

#include <algorithm>

#include "reader.h"

namespace {

// Decodes the start of an LZMA stream into memory and reports how that ended, so that a caller can
// tell a stream from chance bytes. lzma_probe runs the packet loop: it draws bits from the range
// decoder, weighted by the model's probabilities, and writes literals and matches into a window
// that later matches read back. The range decoder's two flags stay set once raised but do not
// interrupt a decode under way; the loop tests them before it relies on a distance or length. lc,
// lp and pb must be within bounds beforehand, since they index the probability tables.
constexpr unsigned prob_bits = 11, prob_one = 1u << prob_bits, move_bits = 5;
constexpr std::uint32_t top = 1u << 24;
constexpr unsigned states = 12, pos_states_max = 16, len_to_pos_states = 4, align_bits = 4;
constexpr unsigned end_pos_model = 14, full_distances = 1u << (end_pos_model >> 1), match_min_len = 2;
constexpr unsigned literal_coders_max = 16;   // 2^(lc + lp), lc + lp <= 4

using prob = std::uint16_t;

// The range decoder over the bytes at hand: running out of them is no fault but the end of
// what can be told.
struct range_decoder {
    const unsigned char* in;
    std::size_t n, at = 0;
    std::uint32_t range = 0xFFFFFFFF, code = 0;
    bool out_of_input = false, corrupt = false;

    bool init() {
        // Too few bytes count as running out, not as corruption: lzma_probe then reports running
        // with 0 bytes consumed.
        if (n < 5) {
            out_of_input = true;
            return false;
        }
        if (in[0] != 0) corrupt = true;   // the encoder's first byte is always zero
        for (int i = 1; i < 5; ++i) code = code << 8 | in[i];
        at = 5;
        if (code == range) corrupt = true;
        return !corrupt;
    }
    void normalize() {
        // Below 2^24 the range can take a shift by one byte without losing bits. With no byte
        // left, range and code stay as they are and further bits mean nothing, so callers must
        // look at stopped().
        if (range >= top) return;
        if (at == n) {
            out_of_input = true;
            return;
        }
        range <<= 8;
        code = code << 8 | in[at++];
    }
    unsigned bit(prob& p) {
        // p is the chance of a 0 in 2048ths and moves a 32nd of the way towards the bit seen: from
        // 1024, a 0 gives 1056 and a 1 gives 992. Rounding keeps it from ever reaching 0 or 2048.
        const std::uint32_t bound = (range >> prob_bits) * p;
        unsigned b;
        if (code < bound) {
            range = bound;
            p = static_cast<prob>(p + ((prob_one - p) >> move_bits));
            b = 0;
        } else {
            range -= bound;
            code -= bound;
            p = static_cast<prob>(p - (p >> move_bits));
            b = 1;
        }
        normalize();
        return b;
    }
    std::uint32_t direct(unsigned count) {
        std::uint32_t r = 0;
        while (count--) {
            range >>= 1;
            code -= range;
            // t is all ones when the subtraction went below zero: range is added back and the bit
            // is 0. Otherwise t is 0 and the bit is 1.
            const std::uint32_t t = 0u - (code >> 31);
            code += range & t;
            if (code == range) corrupt = true;
            normalize();
            r = (r << 1) + (t + 1);
        }
        return r;
    }
    bool stopped() const { return out_of_input || corrupt; }
};

unsigned tree(range_decoder& rc, prob* p, unsigned bits) {
    // The leading 1 makes m a distinct index for each prefix: bits 1, 0, 1 take m through 3, 6 and
    // 13, and 13 - 8 gives 5.
    unsigned m = 1;
    for (unsigned i = 0; i < bits; ++i) m = (m << 1) + rc.bit(p[m]);
    return m - (1u << bits);
}

unsigned reverse_tree(range_decoder& rc, prob* p, unsigned bits) {
    unsigned m = 1, symbol = 0;
    for (unsigned i = 0; i < bits; ++i) {
        const unsigned b = rc.bit(p[m]);
        m = (m << 1) + b;
        // The first bit decoded is the lowest: 1, 1, 0 gives 3.
        symbol |= b << i;
    }
    return symbol;
}

struct length_model {
    prob choice, choice2;
    prob low[pos_states_max][1 << 3], mid[pos_states_max][1 << 3], high[1 << 8];

    // Gives 0 to 7, 8 to 15 or 16 to 271; the caller adds match_min_len after distance() has used
    // the raw value.
    unsigned decode(range_decoder& rc, unsigned pos_state) {
        if (rc.bit(choice) == 0) return tree(rc, low[pos_state], 3);
        if (rc.bit(choice2) == 0) return 8 + tree(rc, mid[pos_state], 3);
        return 16 + tree(rc, high, 8);
    }
};

// Every probability of the model, each starting at one half.
struct model {
    prob is_match[states][pos_states_max], is_rep[states], is_rep_g0[states], is_rep_g1[states], is_rep_g2[states];
    prob is_rep0_long[states][pos_states_max];
    prob pos_slot[len_to_pos_states][1 << 6], spec_pos[1 + full_distances - end_pos_model], align[1 << align_bits];
    length_model len, rep_len;
    prob literal[literal_coders_max][0x300];
};

// The decoder's whole state: the model, the window every byte goes into, and what the packets
// left (the state machine's state and the last four distances).
struct probe {
    model m;
    unsigned char window[lzma_probe_window];
    std::size_t pos = 0;
    unsigned state = 0;
    std::uint32_t rep[4] = {0, 0, 0, 0};

    // Fills the model as one flat array, so it must hold nothing but prob members.
    probe() { std::fill_n(reinterpret_cast<prob*>(&m), sizeof m / sizeof(prob), static_cast<prob>(prob_one / 2)); }

    // Distances count from 0, the byte just written; distance must be below pos.
    unsigned char back(std::uint32_t distance) const { return window[pos - distance - 1]; }

    void literal(range_decoder& rc, const lzma_props& p) {
        const unsigned previous = pos ? window[pos - 1] : 0;
        // The low lp bits of the position and the top lc bits of the previous byte pick the table:
        // with lc 3 and lp 0, 0x41 picks table 2.
        prob* probs = m.literal[((pos & ((1u << p.lp) - 1)) << p.lc) + (previous >> (8 - p.lc))];
        unsigned symbol = 1;
        // States from 7 up follow a match. The byte at the last distance then steers the choice of
        // probabilities until a decoded bit differs from it.
        if (state >= 7) {
            unsigned match = back(rep[0]);
            do {
                const unsigned match_bit = match >> 7 & 1;
                match <<= 1;
                const unsigned b = rc.bit(probs[((1 + match_bit) << 8) + symbol]);
                symbol = symbol << 1 | b;
                if (match_bit != b) break;
            } while (symbol < 0x100);
        }
        while (symbol < 0x100) symbol = symbol << 1 | rc.bit(probs[symbol]);
        window[pos++] = static_cast<unsigned char>(symbol);
        state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
    }

    std::uint32_t distance(range_decoder& rc, unsigned len) {
        const unsigned slot = tree(rc, m.pos_slot[std::min(len, len_to_pos_states - 1)], 6);
        if (slot < 4) return slot;
        const unsigned direct_bits = (slot >> 1) - 1;
        std::uint32_t d = (2u | (slot & 1)) << direct_bits;
        // Slots share one array without gaps: slot 13 has d = 96 and 5 bits, so its indexes run
        // from 84 to 114, the last element.
        if (slot < end_pos_model) return d + reverse_tree(rc, m.spec_pos + d - slot, direct_bits);
        // Slot 63 with all further bits set gives 0xFFFFFFFF, the end marker.
        d += rc.direct(direct_bits - align_bits) << align_bits;
        return d + reverse_tree(rc, m.align, align_bits);
    }
};

}  // namespace

bool lzma_decode_props(unsigned char byte, lzma_props* out) {
    // 0x5D is 93: lc 3, lp 0, pb 2. The fields are also written when lc + lp makes the result
    // false.
    if (byte >= 9 * 5 * 5) return false;
    out->lc = byte % 9;
    out->lp = byte / 9 % 5;
    out->pb = byte / 45;
    return out->lc + out->lp <= 4;
}

lzma_probe_result lzma_probe(const unsigned char* in, std::size_t n, const lzma_props& props) {
    range_decoder rc{in, n};
    // The literal tables and the window alone put 40 KiB on the stack.
    probe d;
    const auto result = [&](lzma_probe_end end, std::size_t produced) {
        return lzma_probe_result{end, rc.at, produced, end == lzma_probe_end::finished ? crc32(d.window, produced) : 0};
    };
    if (!rc.init()) return result(rc.corrupt ? lzma_probe_end::corrupt : lzma_probe_end::running, 0);
    const unsigned pb_mask = (1u << props.pb) - 1;
    // An unknown size is the largest 64-bit value, so the window becomes the limit.
    const std::uint64_t limit = std::min<std::uint64_t>(props.size, lzma_probe_window);
    while (d.pos < limit) {
        const unsigned pos_state = static_cast<unsigned>(d.pos) & pb_mask;
        unsigned len;
        if (rc.bit(d.m.is_match[d.state][pos_state]) == 0) {
            d.literal(rc, props);
            if (rc.stopped()) break;
            continue;
        }
        if (rc.bit(d.m.is_rep[d.state]) == 0) {
            len = d.m.len.decode(rc, pos_state);
            d.state = d.state < 7 ? 7 : 10;
            const std::uint32_t distance = d.distance(rc, len);
            if (rc.stopped()) break;
            // Tested before the distance enters rep, where the bounds check below would call it
            // corrupt.
            if (distance == 0xFFFFFFFF) {
                // The end marker: only where the size is not known, with the range coder done.
                const bool done = props.size == lzma_unknown_size && rc.code == 0;
                return result(done ? lzma_probe_end::finished : lzma_probe_end::corrupt, d.pos);
            }
            d.rep[3] = d.rep[2];
            d.rep[2] = d.rep[1];
            d.rep[1] = d.rep[0];
            d.rep[0] = distance;
        } else {
            if (d.pos == 0) return result(lzma_probe_end::corrupt, 0);
            if (rc.bit(d.m.is_rep_g0[d.state]) == 0) {
                if (rc.bit(d.m.is_rep0_long[d.state][pos_state]) == 0) {
                    if (rc.stopped()) break;
                    d.state = d.state < 7 ? 9 : 11;
                    d.window[d.pos] = d.back(d.rep[0]);
                    ++d.pos;
                    continue;
                }
            } else {
                // The chosen distance moves to the front and those before it shift down: A, B, C,
                // D becomes C, A, B, D when the third is picked.
                std::uint32_t distance;
                if (rc.bit(d.m.is_rep_g1[d.state]) == 0) {
                    distance = d.rep[1];
                } else {
                    if (rc.bit(d.m.is_rep_g2[d.state]) == 0) {
                        distance = d.rep[2];
                    } else {
                        distance = d.rep[3];
                        d.rep[3] = d.rep[2];
                    }
                    d.rep[2] = d.rep[1];
                }
                d.rep[1] = d.rep[0];
                d.rep[0] = distance;
            }
            len = d.m.rep_len.decode(rc, pos_state);
            d.state = d.state < 7 ? 8 : 11;
        }
        if (rc.stopped()) break;
        // With 5 bytes out, distance 4 reaches the first byte and 5 is refused. This check keeps
        // later calls of back() inside the output.
        if (d.rep[0] >= d.pos || d.rep[0] >= props.dictionary) return result(lzma_probe_end::corrupt, d.pos);
        len += match_min_len;
        if (props.size != lzma_unknown_size && len > props.size - d.pos) return result(lzma_probe_end::corrupt, d.pos);
        // Copies byte by byte because source and target may overlap: distance 0 repeats the last
        // byte. A match that crosses the window's end is cut there.
        for (; len && d.pos < lzma_probe_window; --len, ++d.pos) d.window[d.pos] = d.back(d.rep[0]);
    }
    if (rc.corrupt) return result(lzma_probe_end::corrupt, d.pos);
    // A size of 0 skips the loop and can finish here too. A full window short of the stated size
    // counts as running.
    if (!rc.out_of_input && d.pos == props.size && rc.code == 0) return result(lzma_probe_end::finished, d.pos);
    return result(lzma_probe_end::running, d.pos);
}
