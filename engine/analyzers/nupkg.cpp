// NuGet packages: a zip (Open Packaging Conventions) with one NAME.nuspec at its root and
// [Content_Types].xml. The core properties part names the NuGet that packed it
// ("lastModifiedBy": "NuGet.Build.Tasks.Pack, Version=6.8.0.122, ...").
#include "analyzer.h"

extern constinit const family_info nupkg_family{21, "nupkg", "NuGet package", "unzip FILE -d DIR", nullptr};

namespace {

bool analyze_nupkg(const subject& s, detail_result* out) {
    if (!s.zip || !has(*s.zip, mark_content_types)) return false;
    const std::string_view nuspec = member_text(s, mark_nuspec);
    if (!find_text(nuspec.data(), nuspec.size(), "<package")) return false;
    name_family(out, nupkg_family);
    std::size_t k = 0;
    if (const char* v = xml_element(nuspec.data(), nuspec.size(), "id", &k)) add_fact(out, "name", v, k);
    if (const char* v = xml_element(nuspec.data(), nuspec.size(), "version", &k)) add_fact(out, "package-version", v, k);
    const std::string_view properties = member_text(s, mark_nuget_properties);
    const char* by = xml_element(properties.data(), properties.size(), "lastModifiedBy", &k);
    if (const char* v = by ? find_text(by, k, "Version=") : nullptr) {
        v += 8;
        set_version(out, v, version_length(v, static_cast<std::size_t>(by + k - v)));
    }
    set_payload(out, s.zip->start, static_cast<std::int64_t>(s.zip->end - s.zip->start));
    return true;
}

constexpr const family_info* families[] = {&nupkg_family};
constexpr analyzer analyzers[] = {
    {container::zip, 128 * KiB, false, analyze_nupkg},   // nuspec, core properties
};

}  // namespace

extern constinit const analyzer_set nupkg_analyzers{families, analyzers};
