// MSIX and APPX packages (and their bundles): a zip with the package manifest, the block map
// and the content types. The two are one format; a manifest in the Windows 8 schemas is an
// APPX, any later one is taken as MSIX, the name the format has carried since.
#include "analyzer.h"

extern constinit const family_info msix_family{
    7, "msix", "MSIX package (and APPX in the Windows 10 schemas)", "unzip FILE -d DIR", nullptr};
extern constinit const family_info appx_family{8, "appx", "APPX package of Windows 8", "unzip FILE -d DIR", nullptr};

namespace {

const char* const windows8_schemas[] = {
    "http://schemas.microsoft.com/appx/2010/manifest",
    "http://schemas.microsoft.com/appx/2013/manifest",
};

bool analyze_appx(const subject& s, detail_result* out) {
    if (!s.zip) return false;
    const zip_listing& z = *s.zip;
    const bool bundle = has(z, mark_appx_bundle);
    if (!(has(z, mark_appx_manifest) || bundle) || !has(z, mark_appx_block_map) || !has(z, mark_content_types))
        return false;
    const std::string_view manifest = member_text(s, bundle ? mark_appx_bundle : mark_appx_manifest);
    const char* text = manifest.data();
    const std::size_t len = manifest.size();
    bool windows8 = false;
    for (const char* schema : windows8_schemas) windows8 = windows8 || find_text(text, len, schema);
    name_family(out, windows8 && !bundle ? appx_family : msix_family);
    std::size_t k = 0;
    if (const char* v = xml_attribute(text, len, "<Identity", "Name", &k)) add_fact(out, "name", v, k);
    if (const char* v = xml_attribute(text, len, "<Identity", "Version", &k)) add_fact(out, "package-version", v, k);
    if (const char* v = xml_attribute(text, len, "<Identity", "ProcessorArchitecture", &k)) add_fact(out, "machine", v, k);
    if (bundle) add_fact(out, "bundle", "yes");
    set_payload(out, z.start, static_cast<std::int64_t>(z.end - z.start));
    return true;
}

constexpr const family_info* families[] = {&msix_family, &appx_family};
constexpr analyzer analyzers[] = {
    {container::zip, 64 * KiB, false, analyze_appx},   // the manifest's head
};

}  // namespace

extern constinit const analyzer_set appx_analyzers{families, analyzers};
