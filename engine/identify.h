// File identification: the reentrant core over any byte source. The library's entry points
// (tesmor_identify_*) and the host's identify_file feed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "byte_source.h"
#include "match.h"
#include "sig_search.h"
#include "signatures.h"
#include "user_tables.h"

inline constexpr unsigned id_force_sfx = 1;   // flags bit 0: search an SFX whatever the file begins with
// flags bit 1: when an executable's window holds no SFX data, search where it really is (deep.h)
inline constexpr unsigned id_deep = 2;

// work is the caller's, sfx_window bytes; nothing else is shared, so threads may call at once.
// Asks the source only for the ranges the answer needs, each at most once (with id_deep, an
// executable whose window holds no SFX data is read further). A source of unknown size is
// taken as a small file: its head and no tail.
// extra: rows users added, consulted after every built-in row; their reach widens the reads.
// kept, when given: how many bytes of the data's start it left at the start of work (0 after
// the deep search, which reuses work), which confirming the answer need not read again.
id_result identify_source(const byte_source& src, unsigned flags, unsigned char* work, id_match* out,
                          const user_tables* extra = nullptr, std::size_t* kept = nullptr);

// The SFX rows (built-in, then extra's) at the earliest position of buf[0, size - 26]: false
// when none; else out names the row with its position plus base.
bool find_sfx(const unsigned char* buf, std::size_t size, std::uint64_t base, const user_tables* extra, id_match* out);

// Reads [offset, offset + n) clipped to the source's size into buf; the bytes not read are
// zeros. False on a read error.
bool read_window(const byte_source& src, std::uint64_t offset, unsigned char* buf, std::size_t n);

// The unknown result.
id_match unknown_match();

// Header table index of the first row whose bytes stand in the 265-byte head, found through an
// index by first byte: the row match_fixed finds.
int match_header(const unsigned char* head);

// Row index of the SFX row found at the earliest position of buf[0, size - 26], or -1; *pos gets the position.
int search_sfx(const unsigned char* buf, std::size_t size, std::size_t* pos, search_kernel k = best_search_kernel());
