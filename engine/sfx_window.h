// What identification and the deep search share: a window of a source read into memory, and
// the SFX rows searched for in one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_source.h"
#include "match.h"
#include "sig_search.h"
#include "user_tables.h"

// Reads [offset, offset + n) clipped to the source's size into buf; the bytes not read are
// zeros. False on a read error.
bool read_window(const byte_source& src, std::uint64_t offset, unsigned char* buf, std::size_t n);

// The SFX rows (built-in, then extra's) at the earliest position of buf[0, size - 26]: false
// when none; else out names the row with its position plus base.
bool find_sfx(const unsigned char* buf, std::size_t size, std::uint64_t base, const user_tables* extra, id_match* out);

// Row index of the SFX row found at the earliest position of buf[0, size - 26], or -1; *pos gets the position.
int search_sfx(const unsigned char* buf, std::size_t size, std::size_t* pos, search_kernel k = best_search_kernel());
