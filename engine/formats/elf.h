// An ELF file's structure as the installer analyzers read it: class, machine, and where the
// image ends, past which a self-extractor or an AppImage keeps its data.
#pragma once

#include <cstdint>

#include "reader.h"

struct elf_image {
    bool is64;
    std::uint16_t machine;   // EM_*: 3 i386, 40 arm, 62 amd64, 183 arm64
    std::uint64_t end;       // past the headers, the program and section tables, and every segment and section in the file
};

// Reads the file header and both tables of a little-endian ELF file; false when the source is
// not one, or a table lies outside the file.
bool read_elf(format_reader& r, elf_image* out);
