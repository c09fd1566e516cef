// Squirrel (Squirrel.Windows): Setup.exe carries a zip of Update.exe and the application's
// .nupkg as its resource DATA 131, which it unpacks and runs. The stub Squirrel's tools write
// that resource into (vendor/Setup.exe of electron-winstaller) holds no package there yet; its
// version resource describes it as Squirrel's installer.
#include <cstring>

#include "analyzer.h"

extern constinit const family_info squirrel_family{
    6, "squirrel", "Squirrel.Windows Setup.exe", "7z x FILE -oDIR", "--silent"};

namespace {

constexpr std::uint32_t package_id = 131;

// The stub itself: "Installer for Squirrel-based applications".
bool bare_stub(const subject& s, detail_result* out) {
    char text[detail_text];
    if (!pe_version_text(s.r, *s.pe, "FileDescription", text, sizeof text) || !std::strstr(text, "Squirrel-based")) return false;
    name_family(out, squirrel_family);
    add_fact(out, "kind", "stub");
    return true;
}

bool analyze_squirrel(const subject& s, detail_result* out) {
    if (!s.pe) return false;
    pe_resource r;
    if (!pe_find_resource(s.r, *s.pe, {0, "DATA"}, {package_id, nullptr}, &r)) return bare_stub(s, out);
    window w{&s.r.source(), r.offset};
    format_reader zip(window_source(&w, r.size), unlimited, s.work->view);
    zip_listing z;
    if (!list_zip(zip, s.work->in, inflate_in_size, &z) || !has(z, mark_update_exe) || !has(z, mark_nupkg))
        return bare_stub(s, out);
    name_family(out, squirrel_family);
    const zip_member& pkg = z.marked[mark_nupkg];
    add_fact(out, "package", pkg.name);
    set_payload(out, r.offset, r.size);
    return true;
}

constexpr const family_info* families[] = {&squirrel_family};
constexpr analyzer analyzers[] = {
    {container::mz, 64 * KiB, false, analyze_squirrel},   // resource, its zip's directory
};

}  // namespace

extern constinit const analyzer_set squirrel_analyzers{families, analyzers};
