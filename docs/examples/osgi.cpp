// OSGi bundles (Eclipse plug-ins and the jars of most Java libraries): a jar whose manifest
// names the bundle (Bundle-SymbolicName, OSGi Core 3.2.1.12) and its version (Bundle-Version).
// Tried before the plain jar, which the same manifest makes one too.
#include "engine/analyzers/analyzer.h"

extern constinit const family_info osgi_family{49, "osgi", "OSGi bundle (Eclipse plug-in, Java library)",
                                               "unzip FILE -d DIR", nullptr};

namespace {

bool analyze_osgi(const subject& s, detail_result* out) {
    const std::string_view manifest = member_text(s, mark_jar_manifest);
    std::size_t k = 0;
    const char* name = header_field(manifest.data(), manifest.size(), "Bundle-SymbolicName", &k);
    if (!name) return false;
    name_family(out, osgi_family);
    // "org.example.core; singleton:=true": the name, without its directives.
    std::size_t n = 0;
    while (n < k && name[n] != ';') ++n;
    add_fact(out, "name", name, n);
    if (const char* v = header_field(manifest.data(), manifest.size(), "Bundle-Version", &k)) set_version(out, v, k);
    set_payload(out, s.zip->start, static_cast<std::int64_t>(s.zip->end - s.zip->start));
    return true;
}

constexpr const family_info* families[] = {&osgi_family};
constexpr analyzer analyzers[] = {
    {container::zip, 64 * KiB, false, analyze_osgi},   // the manifest's head
};

}  // namespace

extern constinit const analyzer_set osgi_analyzers{families, analyzers};
