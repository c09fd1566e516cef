// The format checks over arbitrary bytes: the first byte picks a key, whose check runs on the
// rest where its signature would stand; then the whole input is identified and its answer
// confirmed. Every read must lie inside the data and within the check's budget, and the same
// bytes must give the same level.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/formats/checks.h"
#include "engine/identify.h"

namespace {

// Identification's work buffer, and one that holds no head.
std::vector<unsigned char> work(sfx_window), fresh(sfx_window);

const std::size_t key_count = [] {
    std::size_t n = 0;
    for (const format_check* f : format_checks()) n += f->keys.size();
    return n;
}();

struct watched {
    const std::uint8_t* data;
    std::size_t n;
    unsigned reads;
    std::size_t bytes;
};

long long watched_read(void* ctx, std::uint64_t offset, void* buf, std::size_t n) {
    auto* w = static_cast<watched*>(ctx);
    if (offset > w->n || n > w->n - offset) {
        std::fprintf(stderr, "read of %zu bytes at %llu past %zu\n", n, static_cast<unsigned long long>(offset), w->n);
        std::abort();
    }
    ++w->reads;
    w->bytes += n;
    std::memcpy(buf, w->data + offset, n);
    return static_cast<long long>(n);
}

confidence checked(const format_check& c, const std::uint8_t* data, std::size_t n, std::uint64_t at) {
    watched w{data, n, 0, 0};
    const byte_source src{&w, static_cast<std::int64_t>(n), watched_read};
    confidence level{};
    if (run_check(c, src, at, fresh.data(), 0, &level) != id_result::ok) std::abort();
    const read_budget b = c.budget;
    if (w.reads > b.reads || w.bytes > b.bytes || level < confidence::low || level > confidence::high) std::abort();
    return level;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks a key of every check's keys, in the order of the checks' list.
    std::size_t pick = data[0] % key_count;
    const format_check* c = nullptr;
    for (const format_check* f : format_checks()) {
        if (pick < f->keys.size()) {
            c = f;
            break;
        }
        pick -= f->keys.size();
    }
    const check_key& k = c->keys[pick];
    const std::uint64_t at = k.offset + static_cast<std::uint64_t>(k.shift);
    if (checked(*c, data + 1, size - 1, at) != checked(*c, data + 1, size - 1, at)) std::abort();

    watched w{data, size, 0, 0};
    const byte_source src{&w, static_cast<std::int64_t>(size), watched_read};
    id_match m{};
    std::size_t kept = 0;
    if (identify_source(src, 0, work.data(), &m, nullptr, &kept) != id_result::ok) std::abort();
    w = {data, size, 0, 0};
    confidence level{};
    if (match_confidence(src, m, nullptr, fresh.data(), 0, &level) != id_result::ok) std::abort();
    const read_budget most = largest_check_budget();
    if ((m.table == sig_table::none) != (level == confidence::none) || w.reads > most.reads || w.bytes > most.bytes)
        std::abort();
    // The same level from the head identification kept as from the file alone.
    confidence from_head{};
    if (match_confidence(src, m, nullptr, work.data(), kept, &from_head) != id_result::ok ||
        from_head != level)
        std::abort();
    return 0;
}
