// InstallShield's setup launcher (setup.exe) and its cabinets. The launcher carries its files
// after its sections in one of four layouts: the "InstallShield" header (46 bytes, the file
// count at 14) with a 312-byte record before each file; the "ISSetupStream" header with a
// 24-byte record and the UTF-16 name before each; and the Setup.Player lists, entries of four
// NUL-terminated texts (name, path, version, size in decimal) each before its file, in ANSI or,
// after a 32-bit count, in UTF-16. MSI-based launchers put a CodeView record ("NB10") before
// the header. The launcher encodes files with a key made of their names, and deflates those of
// its Unicode builds (the layout ISx, an open extractor, reads). The cabinets (data1.hdr,
// data1.cab, ...) open with "ISc(", the version and where their descriptor lies (unshield's
// cabfile.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader.h"

enum class is_layout : unsigned char {
    header,        // "InstallShield"
    stream,        // "ISSetupStream"
    player,        // Setup.Player's ANSI entries
    player_wide,   // Setup.Player's UTF-16 entries after their count
};

struct is_launcher {
    is_layout layout;
    std::uint64_t header;   // where the header (or the first entry, or the wide list's count) starts
    std::uint64_t first;    // where the first record (or entry) starts
    unsigned count;         // files the header counts; player: 0, the list has no count
    std::uint32_t type;     // the ISSetupStream header's type (4 has a further 24 bytes in each record)
    bool debug_record;      // a CodeView record stands before the header
};

enum class is_encoding : unsigned char {
    none,
    blocks,   // flags & 4: in blocks of 1024 bytes, the key restarting at each
    whole,    // flags 2: over the whole file
};

// A name as UTF-8: the 520 UTF-16 characters a record may hold take at most 1560 bytes.
inline constexpr std::size_t is_name_max = 1560;

struct is_file {
    char name[is_name_max + 1];   // UTF-8 (the header's ANSI names as stored), NUL-terminated
    std::size_t name_len;
    unsigned char key[is_name_max];   // the name's bytes (ANSI, or UTF-8 of the UTF-16 name) XOR the launcher's constant
    std::size_t key_len;
    is_encoding encoding;
    bool deflated;            // a zlib stream once decoded (the Unicode launchers' flag)
    std::uint64_t data;       // where its bytes start
    std::uint64_t stored;     // how many there are
    std::uint64_t next;       // where the record after it starts
};

// The launcher's data when it starts at `at` (the first byte after the sections) and runs to
// end; false when no layout is there. Reads the debug record, the header and the first record.
bool is_find_launcher(format_reader& r, std::uint64_t at, std::uint64_t end, is_launcher* out);

// The file whose record (or entry) starts at `at`, its data within end; false when there is
// none there: the list has ended, or its record does not hold together.
bool is_read_file(format_reader& r, const is_launcher& l, std::uint64_t at, std::uint64_t end, is_file* out);

// Decodes in place the n bytes of f's stored data that start pos bytes into it.
void is_decode(const is_file& f, std::uint64_t pos, unsigned char* p, std::size_t n);

// ---- Cabinets --------------------------------------------------------------------------------

inline constexpr std::size_t is_cabinet_head = 20;

struct is_cabinet {
    std::uint32_t version;         // as stored: the top byte says how the rest reads
    std::uint32_t descriptor_at;   // where the descriptor lies in the file: the set's file list
    std::uint32_t descriptor_size; // 0 in a volume that only holds data (the list is in data1.hdr)
};

// The common header at h[0, n): false when it is no cabinet's.
bool is_cabinet_header(const unsigned char* h, std::size_t n, is_cabinet* out);

// The major version unshield reads the layout by (5 and older, 6 and later), 0 when the
// version field is of no known kind.
unsigned is_cabinet_major(std::uint32_t version);

// Whether the descriptor of c, in file[0, n) (the file as libunshield reads it whole, or its
// first n bytes), holds together as libunshield reads it, which checks none of it: its file
// table, each file's descriptor, the names they point at, and the lists of file groups and
// components, each within the bytes given, none looping (nor a file's link to the file whose
// data it shares), none with more groups than there may be.
bool is_cabinet_sound(const unsigned char* file, std::size_t n, const is_cabinet& c);
