// Zip self-extractors (unzipsfx, WinZip's and others' stubs): a zip archive after the stub,
// its end record at the end of the file. Its first entry's local header is where the
// archive begins; `zip -A` makes the offsets count the stub, unadjusted ones do not.
#include "analyzer.h"

extern constinit const family_info sfx_zip_family{
    13, "zip-sfx", "zip self-extractor (unzipsfx, WinZip and others)", "unzip FILE -d DIR", nullptr};

namespace {

bool take_first(void* ctx, const zip_entry& e) {
    *static_cast<std::uint64_t*>(ctx) = e.local_offset;
    return false;
}

bool analyze_zip_sfx(const subject& s, detail_result* out) {
    // Only a local header after the stub makes reading the end records worth it.
    std::uint64_t stub = 0;
    zip_directory d;
    if (!s.scan || s.scan->at[archive_zip] == not_found || !stub_end(s, &stub) || !zip_find_directory(s.r, &d) ||
        d.entries == 0)
        return false;
    std::uint64_t first = not_found, data = 0;
    zip_for_each_entry(s.r, d, s.work->in, inflate_in_size, 1, take_first, &first);
    if (first == not_found || first < stub || first >= d.offset || !zip_data_offset(s.r, first, &data)) return false;
    name_family(out, sfx_zip_family);
    add_fact(out, "entries", d.entries);
    set_payload(out, first, static_cast<std::int64_t>(data_end(s) - first));
    return true;
}

constexpr const family_info* families[] = {&sfx_zip_family};
constexpr analyzer analyzers[] = {
    {container::mz, 72 * KiB, true, analyze_zip_sfx},   // end records, first entry
    {container::elf, 72 * KiB, true, analyze_zip_sfx},
};

}  // namespace

extern constinit const analyzer_set sfx_zip_analyzers{families, analyzers};
