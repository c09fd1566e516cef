// NSIS: the first header of the installer's data, where the installer's loader finds it, and
// how the data after it is compressed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "confidence.h"
#include "pe.h"
#include "reader.h"

// The first header: flags (4), the signature (16), the header's length (4) and the length of
// all the data from the first header on (4).
inline constexpr std::size_t nsis_first_header_size = 28;
// The first header and the bytes after it that tell how the data is compressed.
inline constexpr std::size_t nsis_layout_bytes = nsis_first_header_size + 12;

// at: where AD DE "NullsoftInst" stands, six bytes into the first header.
confidence nsis_confidence(format_reader& r, std::uint64_t at);

// Whether the flags and the signature of a first header stand at p[0, 20).
bool nsis_is_first_header(const unsigned char* p);

// How far after the end of the stub's sections the search for the first header goes when the
// stub is NSIS's own (its .ndata section): NSIS's loader tries every 512-byte boundary of the
// whole file, so an installer padded after makensis wrote it still runs. Beyond this the data
// is taken for none; a reader of the file allows this much more than its own reads.
inline constexpr std::uint64_t nsis_loader_reach = 256ull * 1024 * 1024;

// The first header of the NSIS data of the PE file pe, where the installer's loader finds it
// (the 512-byte boundaries after the end of the stub's sections: up to nsis_loader_reach after
// it in NSIS's own stub, 64 KiB in another), checked as nsis_confidence checks it: its offset
// in *at and its first n bytes (at most nsis_layout_bytes) in head; false when there is none.
bool nsis_locate(format_reader& r, const pe_image& pe, unsigned char* head, std::size_t n, std::uint64_t* at);

enum class nsis_method { none, zlib, bzip2, lzma };

struct nsis_layout {
    nsis_method method;
    bool solid;      // one stream for the header and every file; else a block each
    bool filtered;   // LZMA streams start with a byte that says whether the x86 branch filter ran
};

// How the data is compressed, from the first nsis_layout_bytes bytes of the data.
nsis_layout nsis_layout_of(const unsigned char* head);
