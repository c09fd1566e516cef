// Zip self-extractors (unzipsfx, WinZip's and others' stubs): a zip archive after the stub,
// its end record at the end of the file. Its first entry's local header is where the
// archive begins; `zip -A` makes the offsets count the stub, unadjusted ones do not. A signed
// stub's certificate table follows the archive, at the next 8-byte boundary, and a resource
// editor may append a section after it: the archive is read from the data before either, the
// zeros that pad it to that boundary left out.
#include "analyzer.h"
#include "magic.h"

extern constinit const family_info sfx_zip_family{
    13, "zip-sfx", "zip self-extractor (unzipsfx, WinZip and others)", "unzip FILE -d DIR", nullptr};

namespace {

using sigdb::sig;

constexpr sig_entry end_magic = magic::row(sig<"\x50\x4B\x05\x06">);
constexpr std::size_t end_record = 22;   // the end record of a zip without a comment
// Zeros after the end record: to the certificate table's 8-byte boundary, or to the 512-byte
// file alignment of a section a resource editor appended after the archive.
constexpr std::size_t max_pad = 511;

bool take_first(void* ctx, const zip_entry& e) {
    *static_cast<std::uint64_t*>(ctx) = e.local_offset;
    return false;
}

bool analyze_zip_sfx(const subject& s, detail_result* out) {
    // Only a local header after the stub makes reading the end records worth it.
    std::uint64_t stub = 0;
    if (!s.scan || s.scan->at[archive_zip] == not_found || !stub_end(s, &stub)) return false;
    std::uint64_t end = data_end(s);
    unsigned char t[end_record + max_pad];
    const std::size_t n = end - stub < sizeof t ? static_cast<std::size_t>(end - stub) : sizeof t;
    if (end < s.size && n > end_record && s.r.read(end - n, t, n))
        // The zeros after the record, one more each time: every byte after it was zero.
        for (std::size_t pad = 1; pad + end_record <= n && t[n - pad] == 0; ++pad) {
            const unsigned char* record = t + n - pad - end_record;
            if (magic::at(record, end_magic) && le16(record + 20) == 0) {
                end -= pad;
                break;
            }
        }
    window w{&s.r.source(), 0};
    format_reader r(window_source(&w, end), unlimited, s.work->view);
    zip_directory d;
    if (!zip_find_directory(r, &d) || d.entries == 0) return false;
    std::uint64_t first = not_found, data = 0;
    zip_for_each_entry(r, d, s.work->in, inflate_in_size, 1, take_first, &first);
    if (first == not_found || first < stub || first >= d.offset || !zip_data_offset(r, first, &data)) return false;
    name_family(out, sfx_zip_family);
    add_fact(out, "entries", d.entries);
    set_payload(out, first, static_cast<std::int64_t>(end - first));
    return true;
}

constexpr const family_info* families[] = {&sfx_zip_family};
constexpr analyzer analyzers[] = {
    {container::mz, 72 * KiB, true, analyze_zip_sfx},   // end records, first entry
    {container::elf, 72 * KiB, true, analyze_zip_sfx},
};

}  // namespace

extern constinit const analyzer_set sfx_zip_analyzers{families, analyzers};
