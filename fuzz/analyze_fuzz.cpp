// The installer analyzers over arbitrary bytes: every read stays within the file, a family
// named comes with a payload inside the file and printable texts, and the answer is the same
// whether the file's first bytes are handed over as read already or read through the source.
// And the Windows Installer database's reader the walk names a package's files with: its
// files listed once each by key, in order, and its cabinets streams of the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/analyzers/analyze.h"
#include "engine/formats/msi_tables.h"

namespace {

struct fuzz_file {
    const std::uint8_t* data;
    std::size_t n;
};

long long fuzz_read_at(void* ctx, std::uint64_t offset, void* buf, std::size_t n) {
    const auto* f = static_cast<fuzz_file*>(ctx);
    if (offset > f->n || n > f->n - offset) {
        std::fprintf(stderr, "read of %zu bytes at %llu past the end (%zu)\n", n, static_cast<unsigned long long>(offset), f->n);
        std::abort();
    }
    std::memcpy(buf, f->data + offset, n);
    return static_cast<long long>(n);
}

void check_text(const char* s, const char* what) {
    const std::size_t n = strnlen(s, detail_text);
    if (n == detail_text) {
        std::fprintf(stderr, "%s is not terminated\n", what);
        std::abort();
    }
    for (std::size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(s[i]) < 0x20 || static_cast<unsigned char>(s[i]) > 0x7E) {
            std::fprintf(stderr, "%s holds byte %02x\n", what, static_cast<unsigned char>(s[i]));
            std::abort();
        }
}

bool same(const detail_result& a, const detail_result& b) {
    if (a.family != b.family || std::strcmp(a.version, b.version) != 0 || a.fact_count != b.fact_count ||
        a.has_payload != b.has_payload || a.payload_offset != b.payload_offset || a.payload_size != b.payload_size)
        return false;
    for (std::size_t i = 0; i < a.fact_count; ++i)
        if (std::strcmp(a.facts[i].key, b.facts[i].key) != 0 || std::strcmp(a.facts[i].value, b.facts[i].value) != 0)
            return false;
    return true;
}

void check_layout(const byte_source& src) {
    static auto scratch = std::make_unique<unsigned char[]>(reader_scratch);
    format_reader r(src, {~0u, 2 * msi_tables_most}, scratch.get());
    msi_layout layout;
    if (!msi_read_layout(r, 0, &layout)) {
        if (!layout.files.empty() || !layout.cabinets.empty()) std::abort();
        return;
    }
    for (std::size_t i = 0; i < layout.files.size(); ++i) {
        if (layout.files[i].key.empty() || (i > 0 && !(layout.files[i - 1].key < layout.files[i].key))) {
            std::fprintf(stderr, "the files are not listed once each, in order\n");
            std::abort();
        }
        if (msi_target(layout, layout.files[i].key) != &layout.files[i].path) std::abort();
    }
    for (std::size_t i = 0; i < layout.cabinets.size(); ++i) {
        if (layout.cabinets[i].type != 2) std::abort();
        for (std::size_t j = 0; j < i; ++j)
            if (layout.cabinets[i].index == layout.cabinets[j].index) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto work = std::make_unique<detail_work>();
    fuzz_file f{data, size};
    const byte_source src{&f, static_cast<std::int64_t>(size), fuzz_read_at};
    check_layout(src);
    detail_result plain, known;
    if (analyze_source(src, nullptr, 0, work.get(), &plain) != id_result::ok) std::abort();
    if (analyze_source(src, data, size, work.get(), &known) != id_result::ok) std::abort();
    if (!same(plain, known)) {
        std::fprintf(stderr, "the answer depends on the bytes handed over\n");
        std::abort();
    }
    if (!plain.family) {
        if (plain.fact_count || plain.version[0] || plain.has_payload) std::abort();
        return 0;
    }
    check_text(plain.version, "the version");
    for (std::size_t i = 0; i < plain.fact_count; ++i) check_text(plain.facts[i].value, plain.facts[i].key);
    if (plain.has_payload) {
        if (plain.payload_offset > size) std::abort();
        if (plain.payload_size >= 0 && static_cast<std::uint64_t>(plain.payload_size) > size - plain.payload_offset)
            std::abort();
    }
    return 0;
}
