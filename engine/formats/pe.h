// PE executables (PE32 and PE32+): where the data appended after their sections starts, which
// the deep SFX search of identification and the converter's overlay method both read here;
// where a code signature's certificates lie, which the format checks read; and what the
// installer analyzers read: machine, sections, data directories, resources, imported names, the
// version resource's texts, and a .NET assembly's metadata streams.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/byte_source.h"
#include "reader.h"

enum class pe_result { ok, not_pe, read_error };

// Where the data after the sections of a PE32 or PE32+ executable starts: the end of the
// furthest section's raw data, rounded up to the file alignment when that is a power of two.
// not_pe when the source is no such file (or of unknown size), read_error when a read fails.
// Every field is checked against the size before it is trusted.
pe_result pe_overlay_start(const byte_source& src, std::uint64_t* start);

// The DOS header, the file header and the optional header up to its data directories.
inline constexpr read_budget pe_certificates_budget{3, 64 + 24 + 152};

// Where the certificate table of a signed PE32 or PE32+ executable lies (the security entry of
// its data directories, a file offset and a size) when it lies inside the data; false when the
// file is no such executable or is not signed.
bool pe_certificates(format_reader& r, std::uint64_t* at, std::uint64_t* size);

inline constexpr std::size_t pe_max_sections = 96;   // more than any linker writes; the rest are not kept
inline constexpr std::size_t pe_directories = 16;

enum pe_directory : unsigned { pe_dir_import = 1, pe_dir_resource = 2, pe_dir_security = 4, pe_dir_clr = 14 };

struct pe_section {
    char name[9];                 // NUL-terminated
    std::uint32_t vaddr, vsize;   // where it is loaded
    std::uint32_t raw_offset, raw_size;   // where its bytes are in the file
};

struct pe_image {
    std::uint16_t machine;   // IMAGE_FILE_MACHINE_*: 0x14C i386, 0x8664 amd64, 0xAA64 arm64
    bool pe32plus;
    std::uint32_t entry;     // the entry point's RVA, 0 where there is none (a DLL may have none)
    std::uint32_t section_count;   // sections kept, at most pe_max_sections
    pe_section sections[pe_max_sections];
    std::uint32_t dir_rva[pe_directories], dir_size[pe_directories];   // 0 where absent
    std::uint64_t overlay;   // pe_overlay_start's answer
};

// Reads the headers and the section table; false when the source is not a PE image (or a read fails).
bool read_pe(format_reader& r, pe_image* out);

// Where what a PE file of size bytes carries ends: its size, or where its certificate table
// starts when the table ends the file (a publisher's signature, added after the build, is
// never the installer's data).
std::uint64_t pe_data_end(const pe_image& pe, std::uint64_t size);

// Where the data a PE file of size bytes carries after its stub lies, [*start, *end): from the end
// of its sections to pe_data_end; or, when a resource editor appended a section after that data
// (the file then ends with the section, the data left in a gap the section table does not
// cover), that gap. False when it carries none.
bool pe_stub_data(const pe_image& pe, std::uint64_t size, std::uint64_t* start, std::uint64_t* end);

// The file offset of [rva, rva + len), when one section's raw data holds all of it.
bool pe_offset(const pe_image& pe, std::uint32_t rva, std::uint32_t len, std::uint64_t* off);

// The section named name, or null.
const pe_section* pe_find_section(const pe_image& pe, const char* name);

// A resource type or name: a number, or (name not null) a name, compared exactly.
struct pe_res_key {
    std::uint32_t id;
    const char* name;
};

struct pe_resource {
    std::uint64_t offset;   // in the file
    std::uint32_t size;
};

// The data of resource type/name, in its first language; false when there is none, or its
// data lies outside the file.
bool pe_find_resource(format_reader& r, const pe_image& pe, pe_res_key type, pe_res_key name, pe_resource* out);

// Whether the import table names the function name (an ASCII name, compared exactly).
bool pe_imports(format_reader& r, const pe_image& pe, const char* name);

// The text the version resource's first string table gives key ("ProductName",
// "ProductVersion", ...), as ASCII (other characters as '?') into out of n bytes, NUL-terminated:
// its length, 0 when there is none.
std::size_t pe_version_text(format_reader& r, const pe_image& pe, const char* key, char* out, std::size_t n);

// A stream of a .NET assembly's metadata: where its bytes are in the file; size 0 where the
// metadata has no such stream.
struct pe_stream {
    std::uint64_t offset;
    std::uint32_t size;
};

// What the CLR header (data directory 14) and the metadata root it points to (ECMA-335 II.24.2.1:
// "BSJB", the runtime's version text, the stream headers) tell of a .NET assembly.
struct pe_clr {
    char runtime[32];        // "v4.0.30319", NUL-terminated, cut to fit
    std::uint32_t flags;     // COMIMAGE_FLAGS_*: 1 IL only, 8 strong-name signed, ...
    pe_stream strings;       // #Strings: the names of types, members and modules
    pe_stream user_strings;  // #US: the program's string literals, UTF-16
    pe_stream blob;          // #Blob: signatures and custom attributes' values
};

// Reads the CLR header and the metadata root of a .NET assembly; false when the image has no
// CLR header, or the metadata is not where it says, or not whole in the file.
bool pe_read_clr(format_reader& r, const pe_image& pe, pe_clr* out);
