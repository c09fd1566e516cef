// The converter's two ways to find the embedded data: the body search over the converter's
// table (through the engine's matcher) and the PE overlay; and its start offset as typed.
#include "carve.h"

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/hex.h"
#include "parallel.h"
#include "engine/formats/pe.h"
#include "tesmor/tesmor_errors.h"

namespace {

// A thread of the search is worth starting for this many bytes (8 blocks) or more.
constexpr std::uint64_t min_share = 8 * carve_block;

// The searching threads take blocks in turn (k, k + parts, ...). The answer is what the earliest
// block that ends the search says (a header, or a read that failed); a thread stops once its
// next block comes after such a block, as nothing it finds there can be the answer.
struct search_state {
    const byte_source* r;
    std::uint64_t start;
    std::uint64_t end;   // positions start..end - 1 are looked at
    unsigned parts;
    std::atomic<std::uint64_t> ended{UINT64_MAX};   // index of the earliest block that ended the search
};

struct search_end {
    std::uint64_t block = UINT64_MAX;
    int code = TESMOR_E_NO_ARCHIVE;
    carve_found found{};
};

void note_end(search_state& s, std::uint64_t block) {
    std::uint64_t seen = s.ended.load();
    while (block < seen && !s.ended.compare_exchange_weak(seen, block)) {
    }
}

// Each block reads the 14 bytes after it too, so that a header across its end is found there.
search_end search_blocks(search_state& s, unsigned k) {
    unsigned char work[carve_block + carve_window];
    for (std::uint64_t b = k;; b += s.parts) {
        const std::uint64_t at = s.start + b * carve_block;
        if (at >= s.end || b > s.ended.load()) return {};
        const long long n = s.r->read_at(s.r->ctx, at, work, sizeof work);
        if (n < 0) {
            note_end(s, b);
            return {b, TESMOR_E_READ};
        }
        std::size_t pos = 0;
        if (const int kind = carve_find(work, static_cast<std::size_t>(n), &pos)) {
            note_end(s, b);
            return {b, TESMOR_OK, {kind, at + pos}};
        }
        if (static_cast<std::size_t>(n) < sizeof work) return {};   // the file ends in this block
    }
}

}  // namespace

int carve_search(const byte_source& r, std::uint64_t start, unsigned threads, carve_found* out) {
    if (start > static_cast<std::uint64_t>(INT64_MAX)) return TESMOR_E_SEEK;
    // Every position with the 15 bytes the table's rows look at still in the file.
    const std::uint64_t size = r.size < 0 ? UINT64_MAX : static_cast<std::uint64_t>(r.size);
    const std::uint64_t end = size > carve_window ? size - carve_window : 0;
    const std::uint64_t blocks = end > start ? (end - start + carve_block - 1) / carve_block : 0;
    // A source of unknown size is read to its end on one thread.
    const unsigned parts = r.size < 0 ? 1u : threads_for(threads, blocks * carve_block, min_share);
    search_state s{&r, start, end, parts};
    std::vector<search_end> ends(parts);
    run_parts(parts, [&](unsigned k) { ends[k] = search_blocks(s, k); });
    const search_end* first = &ends[0];
    for (const search_end& e : ends)
        if (e.block < first->block) first = &e;
    if (first->code == TESMOR_OK) *out = first->found;
    return first->code;
}

int carve_overlay(const byte_source& r, carve_found* out) {
    std::uint64_t start = 0;
    switch (pe_overlay_start(r, &start)) {
    case pe_result::ok: break;
    case pe_result::not_pe: return TESMOR_E_NOT_PE;
    case pe_result::read_error: return TESMOR_E_READ;
    }
    if (start == 0 || start >= static_cast<std::uint64_t>(r.size)) return TESMOR_E_NO_OVERLAY;
    unsigned char head[carve_window];
    const long long got = r.read_at(r.ctx, start, head, sizeof head);
    if (got < 0) return TESMOR_E_READ;
    // An overlay shorter than the window is named by nothing in it.
    *out = {static_cast<std::size_t>(got) == sizeof head ? classify_overlay(head) : 0, start};
    return TESMOR_OK;
}

bool parse_offset(const char* text, std::uint64_t* out) {
    std::uint64_t v = 0;
    for (std::size_t n = 0; text[n]; ++n) {
        const int d = hex_digit(text[n]);
        if (d < 0 || n == 16) return false;
        v = v << 4 | static_cast<unsigned>(d);
    }
    *out = v;
    return true;
}
