// Files as the library reads and writes them, over the system's own calls: opened by a UTF-8
// path (or, for the plug-in interface, one in the ANSI code page), read at 64-bit offsets,
// and written through a temporary file that replaces the target at once; and the shared
// libraries the library loads when first needed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/byte_source.h"

enum class path_text { utf8, ansi };

// An open regular file.
struct sys_file {
    std::intptr_t handle;   // a descriptor, or a HANDLE on Windows
    std::uint64_t size;     // when it was opened
};

// TESMOR_OK, or TESMOR_E_OPEN / _IS_DIRECTORY / _NOT_REGULAR (a FIFO or device is never opened
// for reading, so naming one never blocks).
int file_open(const char* path, path_text text, sys_file* out);

void file_close(const sys_file& f);

// Bytes read at offset, fewer only at the end of the file; -1 on a read error.
long long file_read_at(const sys_file& f, std::uint64_t offset, void* buf, std::size_t n);

// The open file as a byte source.
inline byte_source file_source(const sys_file& f) {
    return {const_cast<sys_file*>(&f), static_cast<std::int64_t>(f.size),
            [](void* ctx, std::uint64_t offset, void* buf, std::size_t n) {
                return file_read_at(*static_cast<const sys_file*>(ctx), offset, buf, n);
            }};
}

// A text in the system's ANSI code page (a path, a name shown in a window) as UTF-8 into out
// (size bytes); a plain copy where texts are bytes already. The one such conversion of every
// front end. False when it does not fit, or is longer than any path.
bool ansi_to_utf8(const char* text, char* out, std::size_t size);

// Whether both names lead to the same existing file, however spelled.
bool file_same(const char* a, const char* b);

// Copies f from offset `from` to its end into a new file beside `output`, then puts it in
// output's place. TESMOR_OK, or _CREATE, _WRITE, _READ with no output left behind and an
// existing file of that name untouched.
int file_copy_out(const sys_file& f, std::uint64_t from, const char* output);

// A shared library found by the system's search for name (a SONAME, a DLL's name), or null. It
// stays loaded: what it hands out stays valid for the life of the process.
void* load_library(const char* name);

// A function of a library load_library gave, by name, or null.
void* library_function(void* library, const char* name);
