// Windows Installer packages (msi) and merge modules (msm): a compound file whose streams hold
// the database's tables. A merge module is the database with a ModuleSignature table. Facts
// come from the summary information stream: title, subject, author, the creating program. The
// payload is the first cabinet stored as a stream in one piece (as "#name" in the Media table).
#include <cstring>

#include "analyzer.h"
#include "engine/formats/cfb.h"
#include "engine/formats/msi_tables.h"
#include "magic.h"

extern constinit const family_info msi_family{
    2, "msi", "Windows Installer package", "msiextract -C DIR FILE", "msiexec /i FILE /qn"};
// A merge module keeps its files in a cabinet stream and has no tables an installer reads alone.
extern constinit const family_info msm_family{
    3, "msm", "Windows Installer merge module",
    "7z e FILE -oDIR MergeModule.CABinet && cabextract -d DIR DIR/MergeModule.CABinet", nullptr};

namespace {

constexpr std::uint32_t max_entries = 4096;
constexpr std::size_t summary_read = 4096;
// Streams looked at for a cabinet: the files' cabinets, binaries and icons; a package has few.
constexpr std::size_t max_candidates = 16;

struct walk_state {
    bool tables, string_pool, module_signature;
    bool has_summary;
    cfb_entry summary;
    cfb_entry candidates[max_candidates];   // streams other than tables, long enough for sectors of their own
    std::size_t candidate_count;
};

bool look(void* ctx, const cfb_entry& e) {
    walk_state& w = *static_cast<walk_state*>(ctx);
    static constexpr char16_t summary_name[] = u"\x05SummaryInformation";
    if (e.type == 2 && std::memcmp(e.name, summary_name, sizeof summary_name) == 0) {
        w.has_summary = true;
        w.summary = e;
        return true;
    }
    char name[64];
    if (e.type != 2 || !msi_stream_name(e, name, sizeof name)) return true;
    if (std::strcmp(name, "!_Tables") == 0) w.tables = true;
    else if (std::strcmp(name, "!_StringPool") == 0) w.string_pool = true;
    else if (std::strcmp(name, "!ModuleSignature") == 0) w.module_signature = true;
    else if (name[0] != '!' && e.size >= cfb_mini_cutoff && w.candidate_count < max_candidates) w.candidates[w.candidate_count++] = e;
    return true;
}

// The first candidate stream that holds a cabinet and lies in one piece.
void cabinet_payload(const subject& s, const walk_state& w, detail_result* out) {
    for (std::size_t i = 0; i < w.candidate_count; ++i) {
        const cfb_entry& e = w.candidates[i];
        unsigned char head[magic::cab.length];
        std::uint64_t at = 0;
        if (cfb_read_stream(s.r, 0, e, head, sizeof head) == sizeof head && magic::at(head, magic::cab) &&
            cfb_stream_extent(s.r, 0, e, &at)) {
            set_payload(out, at, static_cast<std::int64_t>(e.size));
            return;
        }
    }
}

// Text properties of the summary information's first section (property set stream format).
void summary_facts(const unsigned char* p, std::size_t n, detail_result* out) {
    constexpr std::uint32_t vt_lpstr = 30;
    struct wanted { std::uint32_t id; const char* key; };
    static constexpr wanted props[] = {{2, "title"}, {3, "subject"}, {4, "author"}, {18, "creator"}, {7, "platform"}};
    // Whether [at, at + len) lies inside the n bytes read.
    const auto fits = [n](std::uint64_t at, std::uint64_t len) { return at <= n && len <= n - at; };
    if (n < 48 || le16(p) != 0xFFFE || le32(p + 24) < 1) return;
    const std::uint64_t sec = le32(p + 44);
    if (!fits(sec, 8)) return;
    const std::uint32_t count = le32(p + sec + 4);
    for (const wanted& w : props) {
        for (std::uint32_t i = 0; i < count && fits(sec + 8, (std::uint64_t{i} + 1) * 8); ++i) {
            const unsigned char* pair = p + sec + 8 + 8 * std::uint64_t{i};
            if (le32(pair) != w.id) continue;
            const std::uint64_t at = sec + le32(pair + 4);
            if (!fits(at, 8) || le32(p + at) != vt_lpstr) break;
            std::uint64_t len = le32(p + at + 4);
            if (!fits(at + 8, len)) break;
            const char* text = reinterpret_cast<const char*>(p + at + 8);
            while (len > 0 && text[len - 1] == 0) --len;
            // The template reads "Intel;1033": the platform, then the languages.
            if (w.id == 7) {
                const void* semi = std::memchr(text, ';', static_cast<std::size_t>(len));
                if (semi) len = static_cast<std::size_t>(static_cast<const char*>(semi) - text);
            }
            add_fact(out, w.key, text, static_cast<std::size_t>(len));
            break;
        }
    }
}

bool analyze_msi(const subject& s, detail_result* out) {
    walk_state w{};
    cfb_for_each_entry(s.r, 0, max_entries, look, &w);
    if (!w.tables || !w.string_pool) return false;
    name_family(out, w.module_signature ? msm_family : msi_family);
    if (w.has_summary) {
        const std::size_t n = cfb_read_stream(s.r, 0, w.summary, s.work->out, summary_read);
        if (n > 0) summary_facts(s.work->out, n, out);
    }
    cabinet_payload(s, w, out);
    return true;
}

constexpr const family_info* families[] = {&msi_family, &msm_family};
constexpr analyzer analyzers[] = {
    // The directory, the summary information, and a cabinet's chain: a 128th of it, for cabinets
    // up to 2 GiB.
    {container::cfb, 16 * MiB, false, analyze_msi},
};

}  // namespace

extern constinit const analyzer_set msi_analyzers{families, analyzers};
