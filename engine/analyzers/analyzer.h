// What every analyzer sees: the file through a format reader over a source that counts its
// reads, the container it refines already read (PE, ELF, zip), scratch space, and the helpers
// that fill the result.
// Each analyzer's file registers its families and its analyzers (analyzer_set), and
// analyzer_list.h names the files in the order their analyzers are tried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/byte_source.h"
#include "detail.h"
#include "engine/formats/elf.h"
#include "engine/formats/pe.h"
#include "engine/formats/reader.h"
#include "engine/sig_search.h"
#include "zip_listing.h"

// The containers analyzers refine, recognised by their first bytes.
enum class container : unsigned char { mz, elf, zip, ar, cfb, rpm, script, iscab, asar };

inline constexpr std::size_t inflate_in_size = 32768;   // compressed bytes of a zip member read at most
inline constexpr std::size_t inflate_out_size = 16384;  // the head of a manifest: enough for the fields read

struct scratch {
    unsigned char in[inflate_in_size];
    unsigned char out[inflate_out_size + 1];   // room for a final NUL
    unsigned char view[reader_scratch];        // the format readers' room for larger ranges
};

// The archives self-extractors carry, by the first place each stands within sfx_search bytes
// after the stub (self-extractors may keep settings between stub and archive); one search for
// all of them, made for the first analyzer that asks.
enum archive_kind : unsigned { archive_7z, archive_rar5, archive_rar4, archive_cab, archive_zip, archive_kinds };
// Settings some stubs keep before their archive (7-Zip's installer script, ...) take a few
// KiB: 16 KiB is room for them, and a quarter of what the deep search of identification reads.
inline constexpr std::size_t sfx_search = 16384;
inline constexpr std::uint64_t not_found = UINT64_MAX;

struct stub_scan {
    std::uint64_t at[archive_kinds];   // file offsets, not_found where a kind is not there
};

struct subject {
    format_reader& r;            // the file; reads past the running analyzer's budget fail
    std::uint64_t size;
    const pe_image* pe;          // container mz: the PE image, null when the MZ file is not one
    const elf_image* elf;        // container elf
    const zip_listing* zip;      // container zip
    const stub_scan* scan;       // for analyzers that ask for it: what follows the stub; else null
    scratch* work;
};

inline constexpr std::uint32_t KiB = 1024, MiB = 1024 * KiB;

struct analyzer {
    container on;
    std::uint32_t budget;        // bytes it may read, besides reading its container and the scan
    bool scans;                  // it looks at the archives after the stub (subject::scan)
    bool (*run)(const subject& s, detail_result* out);
};

// What one analyzer's file registers as NAME_analyzers: the families its analyzers name, and
// the analyzers, one for each container it reads, tried in this order.
struct analyzer_set {
    std::span<const family_info* const> families;
    std::span<const analyzer> analyzers;
};

// Searches what follows the stub for every archive kind; false when the file has no stub or
// what follows cannot be read.
bool scan_after_stub(const subject& s, stub_scan* out);

// ---- Filling the result -------------------------------------------------------------------

void name_family(detail_result* out, const family_info& f);

// Copies text[0, len) as the version: printable ASCII kept, cut to fit.
void set_version(detail_result* out, const char* text, std::size_t len);

// Adds a fact (ignored past detail_max_facts); the value as set_version keeps it.
void add_fact(detail_result* out, const char* key, const char* value, std::size_t len);
void add_fact(detail_result* out, const char* key, const char* value);
void add_fact(detail_result* out, const char* key, std::uint64_t number);

void set_payload(detail_result* out, std::uint64_t offset, std::int64_t size);

// ---- Reading ------------------------------------------------------------------------------

// A part of a source seen as a whole file (a zip inside a resource).
struct window {
    const byte_source* base;
    std::uint64_t offset;
};
byte_source window_source(window* w, std::uint64_t size);

// The head of the zip's member marked m (at most inflate_out_size bytes), inflated when deflated,
// in s.work->out: empty when there is none, or it cannot be read.
std::string_view member_text(const subject& s, zip_mark m);

// The first file offset in [from, from + len) where one of the rows ix indexes stands in full
// (rows at most `longest` bytes long, no longer than a piece of the scratch), the row's index in
// *row; not_found when none does or a read fails. Read a piece at a time into s.work->in.
std::uint64_t find_in(const subject& s, std::uint64_t from, std::uint64_t len, const sig_index& ix, std::size_t longest,
                      int* row);

// A version's digits at text: the run of digits and dots it starts with ("3.08" of "3.08-3").
std::size_t version_length(const char* text, std::size_t len);

// The value of an XML attribute name="..." after the first `after` in text (both in text[0, len)):
// its first byte, with *n its length, or null.
const char* xml_attribute(const char* text, std::size_t len, const char* after, const char* name, std::size_t* n);

// The text of the first element <name>...</name> in text: its first byte, with *n its length, or null.
const char* xml_element(const char* text, std::size_t len, const char* name, std::size_t* n);

// The text after "key:" at the start of a line of text (manifests, WHEEL files), up to the end
// of that line: its first byte, with *n its length, or null.
const char* header_field(const char* text, std::size_t len, const char* key, std::size_t* n);

// Where an executable's own image ends and what it carries begins: a PE file's overlay (or the
// gap before a section a resource editor appended after it), the end of an ELF file's image.
// False for other files and for executables that carry nothing.
bool stub_end(const subject& s, std::uint64_t* at);

// Where what the file carries ends: its size, or where a PE file's certificate table starts
// when the table ends the file (a publisher's signature, added after the build, is never the
// installer's data), or where the section appended after the data starts.
std::uint64_t data_end(const subject& s);

// ---- What an executable carries behind its stub ---------------------------------------------
// A PE stub's version resource names its product and version ("7-Zip", "23.01"): the version,
// when the product's name holds product.
void stub_version(const subject& s, const char* product, detail_result* out);

// The machine's usual name (i386, amd64, arm64, arm), or null.
const char* pe_machine_name(std::uint16_t machine);
const char* elf_machine_name(std::uint16_t machine);

// The first occurrence of needle in text[0, len), or null.
const char* find_text(const char* text, std::size_t len, const char* needle);

// A jar manifest's Created-By as a fact, and its leading version as the version.
void jar_creator(const char* manifest, std::size_t len, detail_result* out);
