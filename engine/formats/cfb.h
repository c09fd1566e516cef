// The compound file (OLE2 structured storage): its header and its directory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader.h"

// Streams shorter than this live in the mini stream, not in sectors of their own.
inline constexpr std::uint64_t cfb_mini_cutoff = 4096;

struct cfb_entry {
    char16_t name[32];           // as stored, NUL-terminated (UTF-16)
    unsigned char type;          // 1 storage, 2 stream, 5 root
    std::uint32_t start_sector;
    std::uint64_t size;
    std::uint32_t index;         // its number in the directory
};

// Calls fn on the directory's entries in order (unused entries left out), at most max of them,
// following the directory's sectors through the allocation table: one read per sector, and one
// of a table sector wherever the chain's links move into another; fn returns false to stop. How
// many entries fn saw.
std::size_t cfb_for_each_entry(format_reader& r, std::uint64_t at, std::size_t max,
                               bool (*fn)(void* ctx, const cfb_entry& e), void* ctx);

// Up to n bytes of the stream of entry e (as cfb_for_each_entry gave it) from its start into
// buf: from the regular sectors, or, for a stream shorter than the mini stream cutoff, from the
// mini stream. How many bytes were read: fewer than n only where the stream is shorter, 0 when
// its chain breaks. Reads each sector (or mini sector) once, and each table sector its links lie
// in once while the chain stays in it; the mini stream's own chain is listed as far as it is used,
// so that a stream is read in time linear in its length.
std::size_t cfb_read_stream(format_reader& r, std::uint64_t at, const cfb_entry& e, unsigned char* buf, std::size_t n);

// Where the stream of entry e lies in one piece in the file (its regular sectors follow one
// another, as a writer that writes a stream whole leaves them): its first byte in *offset.
// False for a stream in the mini stream, or whose chain jumps or cannot be read. Reads the
// allocation table's links: about size / 128 bytes of it.
bool cfb_stream_extent(format_reader& r, std::uint64_t at, const cfb_entry& e, std::uint64_t* offset);
