// Files as the library reads and writes them, over the system's own calls: opened by a UTF-8
// path (or, for the plug-in interface, one in the ANSI code page), read at 64-bit offsets,
// and written through a temporary file that replaces the target at once; private folders for
// the files a library reads or writes only by name; and the shared libraries the library
// loads when first needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// ---- Writing out what a walk reads ------------------------------------------------------
// A folder members are written below. Names under it are made one folder at a time, none of
// them followed when it is a link, so nothing is ever written outside it. Names here are
// relative, '/' between folders, each part already made safe (no "..", no empty part).
struct out_folder {
    std::intptr_t handle;   // an open directory (POSIX), or the folder's wide path (Windows)
};

// Opens the folder at path (UTF-8), made with its parents when missing: TESMOR_OK, or
// TESMOR_E_CREATE.
int out_folder_open(const char* path, out_folder* out);
void out_folder_close(const out_folder& f);

enum class out_entry { missing, file, folder, other };   // other: a link, a device, ...

// What stands at rel below f; other also when a folder on the way to it is not a plain one.
out_entry out_entry_at(const out_folder& f, const char* rel);

// Makes the folder rel below f, with those it is in: TESMOR_OK, or TESMOR_E_CREATE when a file
// or a link stands in the way.
int out_make_folders(const out_folder& f, const char* rel);

// A file written under a temporary name in the folder it will stand in.
struct out_file {
    std::intptr_t handle;
    std::intptr_t folder;   // its folder, open (POSIX), or its wide path (Windows)
    int slot;               // its place among the files out_files_discard_all removes, or -1
    char temp[32];
};

// A new, empty temporary file in the folder rel_folder below f (made already): TESMOR_OK or
// TESMOR_E_CREATE.
int out_file_create(const out_folder& f, const char* rel_folder, out_file* out);
// False when the bytes cannot be written (a full disk).
bool out_file_write(out_file& o, const void* data, std::size_t n);
// Closes o and puts it at name in its folder. A file there already is replaced only when
// replace (else it stays, *kept true, and o is removed); nothing else is ever replaced.
// TESMOR_OK, TESMOR_E_WRITE (the last writes failed) or TESMOR_E_CREATE, with o removed.
int out_file_commit(out_file& o, const char* name, bool replace, bool* kept);
// Closes o and removes it.
void out_file_discard(out_file& o);
// Removes every temporary file being written now: safe in a signal handler (or a console's
// control handler), so that an interrupted run leaves no half-written file behind.
void out_files_discard_all();

// A new folder of the creator's alone (mode 0700) under the system's folder for temporary files
// (TMPDIR, else /tmp; Windows' temporary folder), for files a library reads or writes only by
// name; its path into out. False when none can be made.
bool temp_folder_make(std::string* out);

// Whether name can name a file directly in a folder on every system: one component, and
// nothing that climbs out of the folder.
inline bool plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    for (const char c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// Removes the files directly in a folder temp_folder_make made, then the folder.
void temp_folder_remove(const std::string& path);

// Creates the file at path for writing, failing where anything is there already (so no link
// another program put there is followed); readable by its creator alone. TESMOR_OK or
// TESMOR_E_CREATE.
int file_create(const char* path, sys_file* out);

// Writes p[0, n) at the end of what file_create's file holds so far; false on an error or a
// full disk.
bool file_write(const sys_file& f, const void* p, std::size_t n);

// Removes the file at path; false when it could not be removed.
bool file_remove(const char* path);

// path (UTF-8) as a C library's fopen takes it: on Windows in the ANSI code page, with '/'
// between folders (as libunshield finds a cabinet's volumes beside it); elsewhere as it is.
// False when the code page cannot spell it.
bool library_path(const char* path, std::string* out);

// Named pipes, for a library that writes what it extracts only into a file it opens by name:
// the reader takes it as it is written, and may stop early. POSIX systems only (on Windows
// pipe_make fails: a library's fopen cannot open a pipe of Windows' by name twice).
// A named pipe at path, its creator's alone; false where none can be made.
bool pipe_make(const char* path);
// The pipe's reading end, open at once whether or not a writer has come yet.
int pipe_open_read(const char* path, sys_file* out);
// Its writing end, open at once while the reading end is (and failing when it is not).
int pipe_open_write(const char* path, sys_file* out);
// From now on, on the calling thread, a write into a pipe whose readers have all gone fails,
// rather than ending the process.
void pipe_writes_fail_quietly();
// Up to n bytes from a reading end, waiting for some: 0 once every writer has closed the pipe,
// -1 on an error.
long long pipe_read(const sys_file& f, void* buf, std::size_t n);

// How loading a shared library went: failed when the system has it but could not load it
// (memory ran out, under a limit on the address space), which another try may mend.
enum class library_load { ok, missing, failed };

// The shared library found by the system's search for name (a SONAME, a DLL's name) into *out.
// It stays loaded: what it hands out stays valid for the life of the process.
library_load load_library(const char* name, void** out);

// A function of a library load_library gave, by name, or null.
void* library_function(void* library, const char* name);
