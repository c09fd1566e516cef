// The plug-in ignore list: file names hashed as the host compares them, and the
// reader of the list file. Portable, so it is tested natively too.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

inline constexpr std::size_t ignore_slots = 64;     // names beyond the 64th stored one are not read
inline constexpr std::size_t ignore_piece = 1024;   // one read, its NUL included: longer lines come in pieces

// Hashes of ignored names; a zero entry ends the list.
using ignore_table = std::array<std::int32_t, ignore_slots>;

// h = h * 31 + c over the bytes taken as signed, in 32-bit wrap-around arithmetic.
std::int32_t name_hash(const char* text);

// 1 when hash is listed before the first zero entry, else 0.
int is_ignored(const ignore_table& table, std::int32_t hash);

// Reads a list, one file name per line, into table (zero-filled first); returns the names stored.
// A piece shorter than 5 bytes with its newline, or starting with '#', is not a name. CR LF reads
// as one newline, as in a text-mode stream on Windows, so the list reads the same everywhere.
std::size_t read_ignore_list(std::FILE* f, ignore_table& table);
