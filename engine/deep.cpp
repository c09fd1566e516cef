// The deep search, over the PE reader's overlay and the SFX search.
#include "deep.h"

#include "engine/formats/pe.h"
#include "sfx_window.h"

namespace {

// How much of the overlay is searched: room for the configuration some self-extractors put
// before their archive.
constexpr std::size_t overlay_head = 65536;

}  // namespace

id_result identify_deep(const byte_source& src, const user_tables* extra, unsigned char* work, id_match* m) {
    if (src.size < 0) return id_result::ok;
    const std::uint64_t size = static_cast<std::uint64_t>(src.size);
    std::uint64_t start = 0;
    const pe_result e = pe_overlay_start(src, &start);
    if (e == pe_result::read_error) return id_result::read_error;
    if (e == pe_result::ok && start > 0 && start < size) {
        // The data after the sections: what the self-extractor carries, at its start.
        const std::size_t n = size - start < overlay_head ? static_cast<std::size_t>(size - start) : overlay_head;
        if (!read_window(src, start, work, n + sfx_margin)) return id_result::read_error;
        find_sfx(work, n + sfx_margin, start, extra, m);
        return id_result::ok;
    }
    // No overlay to look at (not a PE file, or one that ends with its sections): the rest of the
    // file, a window at a time, each overlapping the last by the margin, so that no position is
    // missed or looked at twice.
    for (std::uint64_t at = sfx_window - sfx_margin; at < size; at += sfx_window - sfx_margin) {
        const std::size_t n = size - at < sfx_window ? static_cast<std::size_t>(size - at) : sfx_window;
        if (!read_window(src, at, work, n)) return id_result::read_error;
        if (find_sfx(work, n, at, extra, m)) return id_result::ok;
    }
    return id_result::ok;
}
