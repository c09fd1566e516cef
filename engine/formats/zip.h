// ZIP: the local header, the end of the central directory (ZIP64 too) and the central
// directory's entries, and the check of a local header against its directory entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader.h"

struct zip_directory {
    std::uint64_t offset;    // file offset of the first entry
    std::uint64_t size;      // bytes of the directory
    std::uint64_t entries;   // as the end record says
    std::uint64_t base;      // added to the offsets the directory stores (data in front of the archive)
};

// The end record at the end of the data, and through it the directory: false when there is
// none or it does not fit the data.
bool zip_find_directory(format_reader& r, zip_directory* out);

struct zip_entry {
    std::uint16_t version_needed, flags, method, time, date;
    std::uint32_t crc;
    std::uint64_t compressed, size;
    std::uint64_t local_offset;   // file offset of its local header (base added)
    const unsigned char* name;    // name_length bytes, not terminated; valid during the call
    std::uint16_t name_length;
};

// Calls fn on the directory's entries in order, at most max of them, reading the directory
// in pieces of up to buf_size bytes into buf (an entry that does not fit one piece ends the
// walk); fn returns false to stop. How many entries fn saw.
std::size_t zip_for_each_entry(format_reader& r, const zip_directory& d, unsigned char* buf, std::size_t buf_size,
                               std::size_t max, bool (*fn)(void* ctx, const zip_entry& e), void* ctx);

// Where the data of the entry whose local header stands at local_offset starts, past that header
// and its name and extra field; false when no local header stands there.
bool zip_data_offset(format_reader& r, std::uint64_t local_offset, std::uint64_t* out);
