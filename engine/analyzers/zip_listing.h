// A zip archive's central directory read once for every analyzer of zip-based packages: the
// entries whose names mark a package format, each kept with what reading it takes.
#pragma once

#include <cstdint>

#include "engine/formats/reader.h"
#include "engine/formats/zip.h"

// Names that mark package formats; a zip is a package only when its format's names are there.
enum zip_mark : unsigned {
    mark_appx_manifest,        // AppxManifest.xml
    mark_appx_block_map,       // AppxBlockMap.xml
    mark_appx_bundle,          // AppxMetadata/AppxBundleManifest.xml
    mark_content_types,        // [Content_Types].xml
    mark_jar_manifest,         // META-INF/MANIFEST.MF
    mark_android_manifest,     // AndroidManifest.xml
    mark_classes_dex,          // classes.dex
    mark_resources_arsc,       // resources.arsc
    mark_nuspec,               // NAME.nuspec, at the root
    mark_nuget_properties,     // package/services/metadata/core-properties/NAME.psmdcp
    mark_vsix_manifest,        // extension.vsixmanifest
    mark_wheel,                // NAME.dist-info/WHEEL
    mark_wheel_record,         // NAME.dist-info/RECORD
    mark_update_exe,           // Update.exe (Squirrel's installer zip)
    mark_nupkg,                // NAME.nupkg, at the root
    mark_app_asar,             // resources/app.asar, in any folder (an Electron application)
    zip_marks
};

inline constexpr std::size_t zip_max_name = 256;   // longer names are no name of ours

// What reading a marked entry takes, and its name.
struct zip_member {
    std::uint16_t method;                  // 0 stored, 8 deflated, ...
    std::uint64_t compressed, local_offset;
    char name[zip_max_name + 1];
};

struct zip_listing {
    zip_directory dir;
    std::uint64_t start;             // the first local header: where the archive's bytes begin
    std::uint64_t end;               // where they end: the end record ends the data
    std::uint32_t found;             // bit m: an entry marked m is there
    zip_member marked[zip_marks];    // the first entry of each mark found
};

// Reads the archive's end records and walks its directory once, a piece at a time through buf
// (buf_size bytes); false when r holds no zip archive.
bool list_zip(format_reader& r, unsigned char* buf, std::size_t buf_size, zip_listing* out);

constexpr bool has(const zip_listing& z, zip_mark m) { return (z.found >> m) & 1; }
