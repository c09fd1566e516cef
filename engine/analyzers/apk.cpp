// Android packages: a zip with AndroidManifest.xml (binary XML) beside the compiled code or
// resources (classes.dex, resources.arsc). Signing schemes 2 and later put a signing block,
// ending "APK Sig Block 42", right before the central directory.
#include "analyzer.h"
#include "magic.h"

extern constinit const family_info apk_family{20, "apk", "Android package", "unzip FILE -d DIR", nullptr};

namespace {

using sigdb::sig;

constexpr sig_entry signing_block = magic::row(sig<"APK Sig Block 42">);
constexpr sig_entry binary_xml = magic::row(sig<"\x03\x00\x08\x00">);

bool analyze_apk(const subject& s, detail_result* out) {
    if (!s.zip) return false;
    const zip_listing& z = *s.zip;
    if (!has(z, mark_android_manifest) || !(has(z, mark_classes_dex) || has(z, mark_resources_arsc))) return false;
    const std::string_view manifest = member_text(s, mark_android_manifest);
    if (manifest.size() < 4 || !magic::at(reinterpret_cast<const unsigned char*>(manifest.data()), binary_xml))
        return false;
    name_family(out, apk_family);
    unsigned char tail[16];
    if (z.dir.offset >= sizeof tail && s.r.read(z.dir.offset - sizeof tail, tail, sizeof tail) &&
        magic::at(tail, signing_block))
        add_fact(out, "signing", "v2");
    const std::string_view jar = member_text(s, mark_jar_manifest);
    jar_creator(jar.data(), jar.size(), out);
    set_payload(out, z.start, static_cast<std::int64_t>(z.end - z.start));
    return true;
}

constexpr const family_info* families[] = {&apk_family};
constexpr analyzer analyzers[] = {
    {container::zip, 64 * KiB, false, analyze_apk},
};

}  // namespace

extern constinit const analyzer_set apk_analyzers{families, analyzers};
