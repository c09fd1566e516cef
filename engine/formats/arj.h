// ARJ: the main archive header, and the headers of the files after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader.h"

inline constexpr std::size_t arj_max_header = 2600;

// The flags of a header.
enum arj_flag : unsigned {
    arj_garbled = 0x01,    // encrypted with a password
    arj_ansi = 0x02,       // its names are in the ANSI code page, not the OEM one
    arj_volume = 0x04,     // a file: continues in the next volume; the main header: a multi-volume archive
    arj_extfile = 0x08,    // a file: continues from the volume before
    arj_pathsym = 0x10,    // '\' was changed to '/' in its name
};

enum arj_file_type : unsigned {
    arj_binary = 0,
    arj_text = 1,
    arj_main = 2,
    arj_directory = 3,
    arj_label = 4,
    arj_chapter = 5,
};

struct arj_header {
    unsigned version, host_os, flags, method, file_type;
    std::uint32_t compressed, original, crc;
    std::uint32_t part_offset;    // with arj_extfile: where this part starts in the whole file
    const unsigned char* name;    // name_length bytes in the caller's buffer
    std::size_t name_length;
    std::uint64_t data;           // where its data starts (past its extended headers)
};

enum class arj_read { ok, end, bad, cut, read_error };

// The header at `at` (its 60 EA), read into buf (arj_max_header + 8 bytes), its CRC checked:
// end at the archive's closing header (size 0), cut where the data ends inside it.
arj_read arj_read_header(const byte_source& src, std::uint64_t at, unsigned char* buf, arj_header* out);
