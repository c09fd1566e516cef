// File identification: the reentrant core over any byte source. The library's entry points
// (tesmor_identify_*) and the host's identify_file feed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "byte_source.h"
#include "match.h"
#include "sfx_window.h"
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

// The unknown result.
id_match unknown_match();

// Header table index of the first row whose bytes stand in the 265-byte head, found through an
// index by first byte: the row match_fixed finds.
int match_header(const unsigned char* head);

