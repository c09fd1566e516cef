// Inno Setup installers (the records of Inno Setup's Struct.pas in each version, as innoextract
// also reads them): the loader's offset table, found in resource RCDATA 11111 since 5.1.5 (before
// that through the DOS header) and checked by its CRC; the setup data's ID, "Inno Setup Setup
// Data (6.3.0)", whose version fixes the layout of all that follows; and, for the data versions
// the walk reads, the records that say which files an installer holds and where their bytes are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pe.h"
#include "reader.h"

// A data version as one number, in order: 6.4.0.1 is inno_version(6, 4, 0, 1).
constexpr std::uint32_t inno_version(unsigned major, unsigned minor, unsigned patch, unsigned build = 0) {
    return major << 24 | minor << 16 | patch << 8 | build;
}

struct inno_offsets {
    std::uint64_t total;    // the least size the installer has
    std::uint64_t header;   // where the setup data starts: its ID, then its two blocks (setup-0)
    std::uint64_t data;     // where the files' chunks start (setup-1); 0 when they are in files beside it
};

// The loader's offset table, read through the PE image pe; false when there is none or its CRC
// does not match.
bool inno_find_offsets(format_reader& r, const pe_image& pe, inno_offsets* out);

inline constexpr std::size_t inno_id_size = 64;

struct inno_id {
    char text[inno_id_size + 1];   // as stored, NUL-terminated
    std::size_t version_at;        // its version's digits and dots in text ("6.4.0.1")
    std::size_t version_length;
    std::uint32_t version;         // the same as inno_version
    bool unicode;                  // its strings are UTF-16: marked "(u)", and every version from 6.3
};

// The setup data's ID at `at`; false when the bytes there are none.
bool inno_read_id(format_reader& r, std::uint64_t at, inno_id* out);

// ---- The records the walk reads ---------------------------------------------------------------

// The data versions whose records are read below: 5.5.0 up to, not including, 6.5.0.
inline constexpr std::uint32_t inno_first_read = inno_version(5, 5, 0);
inline constexpr std::uint32_t inno_past_read = inno_version(6, 5, 0);

// The bytes of a block of the setup data, decompressed, read front to back.
struct inno_input {
    void* ctx;
    // Exactly n bytes into buf, or past them when buf is null; false where the block ends first
    // (or cannot be read).
    bool (*read)(void* ctx, void* buf, std::size_t n);
};

enum class inno_method : unsigned char { stored, zlib, bzip2, lzma1, lzma2 };

// A [Files] entry whose bytes the installer holds.
struct inno_file {
    std::string destination;   // where it is installed, UTF-8, as written: "{app}\docs\readme.txt"
    std::uint32_t location;    // its bytes: an index into the file locations
};

struct inno_setup {
    inno_method method = inno_method::stored;   // how the chunks marked compressed are compressed
    std::uint32_t locations = 0;                // the file locations the second block holds
    std::vector<inno_file> files;
};

// At most as many files or locations as a real installer may hold: a damaged count is refused
// before it is believed.
inline constexpr std::uint32_t inno_max_entries = 1u << 22;

// The setup header and the entries of the first block up to its files (the rest of the block
// is not read); false when the block ends first or holds what no compiler writes.
bool inno_read_setup(const inno_input& in, const inno_id& id, inno_setup* out);

enum class inno_digest : unsigned char { sha1, sha256 };

// Where a file's bytes are, in the second block.
struct inno_location {
    std::uint32_t first_slice, last_slice;   // the disk slices its chunk spans (0: the installer)
    std::uint64_t chunk;          // where its chunk starts, from the files' data offset
    std::uint64_t chunk_size;     // the chunk's bytes after its magic
    std::uint64_t offset;         // where its bytes start in the chunk's decompressed data
    std::uint64_t size;
    inno_digest digest;
    unsigned char sum[32];        // its digest, of its bytes as installed
    bool compressed;              // its chunk is compressed with inno_setup::method
    bool encrypted;
    bool calls_transformed;       // its x86 CALL and JMP addresses are stored absolute
};

// The next file location of the second block.
bool inno_read_location(const inno_input& in, const inno_id& id, inno_location* out);

// Inno Setup compresses a program's code better by storing the 32-bit addresses of its CALL and
// JMP instructions absolute; the buffers it does so in are this long, and an instruction never
// crosses one.
inline constexpr std::size_t inno_call_block = 65536;

// Turns the addresses of the buffer data[0, n) of a file, which starts at `at` in the file (a
// multiple of inno_call_block, n at most that), back into relative ones.
void inno_restore_calls(unsigned char* data, std::size_t n, std::uint64_t at);

// A file's name inside the installer as innoextract gives it: its constants without their braces
// ("{app}\bin\a.exe" is "app/bin/a.exe"), '/' between folders, "." and ".." resolved, and the
// characters no file name may hold as '$'. Empty for a name that stands for no file.
std::string inno_member_name(std::string_view destination);
