// Java archives: a zip whose META-INF/MANIFEST.MF begins "Manifest-Version:"; its Created-By
// names the tool that built it ("17.0.15 (Debian)" from the JDK's jar, "0.98" from fastjar),
// whose leading version is the version.
#include "analyzer.h"

extern constinit const family_info jar_family{19, "jar", "Java archive", "unzip FILE -d DIR", nullptr};

namespace {

bool analyze_jar(const subject& s, detail_result* out) {
    const std::string_view manifest = member_text(s, mark_jar_manifest);
    std::size_t k = 0;
    if (!header_field(manifest.data(), manifest.size(), "Manifest-Version", &k)) return false;
    name_family(out, jar_family);
    jar_creator(manifest.data(), manifest.size(), out);
    set_payload(out, s.zip->start, static_cast<std::int64_t>(s.zip->end - s.zip->start));
    return true;
}

}  // namespace

void jar_creator(const char* manifest, std::size_t len, detail_result* out) {
    std::size_t k = 0;
    const char* c = header_field(manifest, len, "Created-By", &k);
    if (!c) return;
    add_fact(out, "created-by", c, k);
    // The first word that starts with a digit: "Android Gradle 8.1.0" gives 8.1.0.
    for (std::size_t i = 0; i < k; ++i) {
        if (c[i] >= '0' && c[i] <= '9' && (i == 0 || c[i - 1] == ' ')) {
            set_version(out, c + i, version_length(c + i, k - i));
            return;
        }
    }
}

namespace {

constexpr const family_info* families[] = {&jar_family};
constexpr analyzer analyzers[] = {
    {container::zip, 64 * KiB, false, analyze_jar},
};

}  // namespace

extern constinit const analyzer_set jar_analyzers{families, analyzers};
