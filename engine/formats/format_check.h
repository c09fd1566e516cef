// What a format's own file registers for confirming answers: the keys that tie rows of the
// signature tables to its check, what the check may read, and the check. Each check's file
// defines one format_check, NAME_check, and check_list.h names it.
#pragma once

#include <cstdint>
#include <span>

#include "confidence.h"
#include "engine/masked.h"
#include "reader.h"

// A row whose bytes equal a key's (and, in the header and tail tables, whose offset equals the
// key's) is confirmed by the key's check, run where the row's bytes stand plus shift.
struct check_key {
    unsigned offset;          // where the bytes stand in the format's own structure
    sigdb::sig_span bytes;    // masked, as the tables hold them
    int shift;
};

// Which rows a format's keys name. A key of a format found by built-in rows that names none of
// them has a typo: tests/engine/confidence_test.cpp checks every key against the tables.
enum class key_rows : unsigned char {
    builtin,     // rows of the built-in tables
    elsewhere,   // rows of the shipped modern table, or the rows users add (the compound file's)
};

struct format_check {
    const char* name;                   // the format, as tests and the fuzz target name it
    std::span<const check_key> keys;
    read_budget budget;                 // what confirming one answer may read beyond identification
    // The level the structure at `at` (where the key's bytes stand, plus its shift) gives, read
    // through r within the budget.
    confidence (*check)(format_reader& r, std::uint64_t at);
    key_rows rows;
};
