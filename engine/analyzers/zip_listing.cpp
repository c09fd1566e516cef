// The names that mark package formats, and the one walk of a central directory that finds them.
#include "zip_listing.h"

#include <cstring>

namespace {

enum class rule : unsigned char {
    exact,        // the whole name
    root_suffix,  // a name at the root (no '/') that ends so
    dir_file,     // FOLDER/text at the root, where FOLDER ends with `folder`
    in_folder,    // a name under `folder` that ends with text
    path_suffix,  // text, or a name that ends with '/' and text
};

struct name_rule {
    zip_mark mark;
    rule how;
    const char* text;
    const char* folder;
};

constexpr name_rule rules[] = {
    {mark_appx_manifest, rule::exact, "AppxManifest.xml", nullptr},
    {mark_appx_block_map, rule::exact, "AppxBlockMap.xml", nullptr},
    {mark_appx_bundle, rule::exact, "AppxMetadata/AppxBundleManifest.xml", nullptr},
    {mark_content_types, rule::exact, "[Content_Types].xml", nullptr},
    {mark_jar_manifest, rule::exact, "META-INF/MANIFEST.MF", nullptr},
    {mark_android_manifest, rule::exact, "AndroidManifest.xml", nullptr},
    {mark_classes_dex, rule::exact, "classes.dex", nullptr},
    {mark_resources_arsc, rule::exact, "resources.arsc", nullptr},
    {mark_nuspec, rule::root_suffix, ".nuspec", nullptr},
    {mark_nuget_properties, rule::in_folder, ".psmdcp", "package/services/metadata/core-properties/"},
    {mark_vsix_manifest, rule::exact, "extension.vsixmanifest", nullptr},
    {mark_wheel, rule::dir_file, "WHEEL", ".dist-info"},
    {mark_wheel_record, rule::dir_file, "RECORD", ".dist-info"},
    {mark_update_exe, rule::exact, "Update.exe", nullptr},
    {mark_nupkg, rule::root_suffix, ".nupkg", nullptr},
    {mark_app_asar, rule::path_suffix, "resources/app.asar", nullptr},
};
static_assert(sizeof rules / sizeof rules[0] == zip_marks, "one rule a mark");

bool ends_with(const char* s, std::size_t n, const char* tail) {
    const std::size_t t = std::strlen(tail);
    return n >= t && std::memcmp(s + n - t, tail, t) == 0;
}

bool applies(const name_rule& r, const char* n) {
    const std::size_t len = std::strlen(n);
    const char* slash = std::strchr(n, '/');
    switch (r.how) {
    case rule::exact: return std::strcmp(n, r.text) == 0;
    case rule::root_suffix: return !slash && ends_with(n, len, r.text) && len > std::strlen(r.text);
    case rule::dir_file:
        return slash && std::strcmp(slash + 1, r.text) == 0 && ends_with(n, static_cast<std::size_t>(slash - n), r.folder);
    case rule::path_suffix: {
        const std::size_t t = std::strlen(r.text);
        return ends_with(n, len, r.text) && (len == t || n[len - t - 1] == '/');
    }
    case rule::in_folder: {
        const std::size_t f = std::strlen(r.folder);
        return len > f && std::memcmp(n, r.folder, f) == 0 && !std::strchr(n + f, '/') && ends_with(n, len, r.text);
    }
    }
    return false;
}

bool take(void* ctx, const zip_entry& e) {
    zip_listing& z = *static_cast<zip_listing*>(ctx);
    if (e.local_offset < z.start) z.start = e.local_offset;
    // A name too long, or holding a NUL, is no name of ours.
    if (e.name_length > zip_max_name || std::memchr(e.name, 0, e.name_length)) return true;
    char name[zip_max_name + 1];
    std::memcpy(name, e.name, e.name_length);
    name[e.name_length] = 0;
    for (const name_rule& r : rules) {
        if (has(z, r.mark) || !applies(r, name)) continue;
        z.found |= 1u << r.mark;
        zip_member& m = z.marked[r.mark];
        m.method = e.method;
        m.compressed = e.compressed;
        m.local_offset = e.local_offset;
        std::memcpy(m.name, name, e.name_length + 1);
    }
    return true;
}

}  // namespace

bool list_zip(format_reader& r, unsigned char* buf, std::size_t buf_size, zip_listing* out) {
    out->found = 0;
    if (!zip_find_directory(r, &out->dir)) return false;
    out->start = out->dir.offset;
    out->end = r.size();
    zip_for_each_entry(r, out->dir, buf, buf_size, out->dir.entries, take, out);
    return true;
}
