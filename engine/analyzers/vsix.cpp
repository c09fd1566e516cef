// Visual Studio extensions: a zip (Open Packaging Conventions) with extension.vsixmanifest and
// [Content_Types].xml; the manifest's Identity gives the extension's id and version.
#include "analyzer.h"

extern constinit const family_info vsix_family{
    22, "vsix", "Visual Studio extension", "unzip FILE -d DIR", "VSIXInstaller /quiet FILE"};

namespace {

bool analyze_vsix(const subject& s, detail_result* out) {
    if (!s.zip || !has(*s.zip, mark_content_types)) return false;
    const std::string_view manifest = member_text(s, mark_vsix_manifest);
    const char* text = manifest.data();
    const std::size_t len = manifest.size();
    if (!find_text(text, len, "<PackageManifest") && !find_text(text, len, "<Vsix")) return false;
    name_family(out, vsix_family);
    std::size_t k = 0;
    if (const char* v = xml_attribute(text, len, "<Identity", "Id", &k)) add_fact(out, "name", v, k);
    if (const char* v = xml_attribute(text, len, "<Identity", "Version", &k)) add_fact(out, "package-version", v, k);
    set_payload(out, s.zip->start, static_cast<std::int64_t>(s.zip->end - s.zip->start));
    return true;
}

constexpr const family_info* families[] = {&vsix_family};
constexpr analyzer analyzers[] = {
    {container::zip, 64 * KiB, false, analyze_vsix},
};

}  // namespace

extern constinit const analyzer_set vsix_analyzers{families, analyzers};
