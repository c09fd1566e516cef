// Electron applications: the app's files packed into app.asar, which Electron reads beside its
// program (resources/app.asar). An asar archive is two Chromium pickles: the first holds the
// size of the second, which holds the file table as JSON ({"files":...}); the files' bytes
// follow. An application shipped as a zip (electron-builder's zip target, a Squirrel package)
// carries resources/app.asar in its listing.
#include <cstring>

#include "analyzer.h"
#include "magic.h"

extern constinit const family_info electron_family{
    47, "electron", "Electron application (its app.asar, or a zip carrying one)", nullptr, nullptr};

namespace {

using sigdb::sig;

constexpr sig_entry file_table = magic::row(sig<"{\"files\":{">);
constexpr std::size_t head_size = 16 + 10;

bool analyze_asar(const subject& s, detail_result* out) {
    unsigned char h[head_size];
    if (s.size < head_size || !s.r.read(0, h, sizeof h)) return false;
    // The first pickle: its payload's size (4), and the size of the second; the second: its
    // payload's size, the JSON's length, the JSON, padded to 4 bytes.
    const std::uint64_t header = le32(h + 4), payload = le32(h + 8), json = le32(h + 12);
    if (le32(h) != 4 || payload + 4 != header || json > payload - 4 || payload - 4 - json > 3 || 8 + header > s.size ||
        !magic::at(h + 16, file_table))
        return false;
    name_family(out, electron_family);
    add_fact(out, "kind", "asar");
    add_fact(out, "header", json);
    set_payload(out, 8 + header, static_cast<std::int64_t>(s.size - 8 - header));
    return true;
}

bool analyze_electron_zip(const subject& s, detail_result* out) {
    if (!s.zip || !has(*s.zip, mark_app_asar)) return false;
    name_family(out, electron_family);
    add_fact(out, "kind", "zip");
    const char* name = s.zip->marked[mark_app_asar].name;
    add_fact(out, "asar", name);
    set_payload(out, s.zip->start, static_cast<std::int64_t>(s.zip->end - s.zip->start));
    return true;
}

constexpr const family_info* families[] = {&electron_family};
constexpr analyzer analyzers[] = {
    {container::asar, 1 * KiB, false, analyze_asar},        // the two pickles' heads
    {container::zip, 0, false, analyze_electron_zip},       // the listing alone
};

}  // namespace

extern constinit const analyzer_set electron_analyzers{families, analyzers};
