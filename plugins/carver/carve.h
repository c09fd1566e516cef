// The converter's portable core: finds the archive in a self-extractor or the data
// appended to a PE executable and copies it out. Shared by carver.dll and `tesmor carve`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "masked.h"

// One format the converter knows. Signature and name bytes are masked (sig_mask): a name
// such as "UHARC arhcive" holds a magic the engine searches executables for.
struct carve_entry {
    sigdb::sig_span name;             // written to the log (carve_name), null in the closing row
    const char* extension;            // with its leading dot
    const unsigned char* signature;
    unsigned char length;
    unsigned char offset;             // where the signature stands within the window
};

inline constexpr std::size_t carve_window = 14;      // bytes compared at each position
inline constexpr std::size_t carve_block = 102400;   // work buffer: reading, copying
inline constexpr std::size_t carve_name_size = 260;  // output_name: 259 characters and the NUL
inline constexpr int carve_archive_rows = 7;         // rows 1 to 7 are what the body search looks for
inline constexpr int carve_rows = 12;                // row 0 (the default) to 11, without the closing row

extern const carve_entry carve_table[carve_rows + 1];

// A row's name as plain text.
struct carve_text {
    char s[32];
};
carve_text carve_name(int row);

// What a conversion needs from its caller.
struct carve_job {
    const char* input;
    char* output_name;     // carve_name_size bytes; empty: chosen automatically and filled in
    unsigned char* work;   // carve_block bytes
    void* user;
    void (*log)(void* user, const char* line);           // each line ends in CR LF
    void (*output_chosen)(void* user, const char* name); // the name about to be written
    // 1 when both names lead to the same existing file, however spelled.
    int (*same_file)(void* user, const char* a, const char* b);
};

// Method 1: the first archive header from `start` on; 1 when the archive was written ("Done.").
int carve_search(const carve_job* job, std::uint64_t start);

// Method 2: the data after the last section of a PE32 or PE32+ executable; 1 when written.
int carve_overlay(const carve_job* job);

// Row of carve_table whose signature stands in the 14 bytes at head (rows 1 to 11), else 0.
int classify_overlay(const unsigned char* head);

// Copies input from `from` to the end into the output (named after job->input and the row's
// extension when output_name is empty); 1 when done.
int write_out(const carve_job* job, std::FILE* input, std::uint64_t from, int row);

// Earliest position p in buf[0, size - 15] where an archive row (1 to 7) matches, rows in
// table order at one position; the row, or 0 when none. *pos gets p.
int carve_find(const unsigned char* buf, std::size_t size, std::size_t* pos);

// The start offset as typed: up to 16 hexadecimal digits, either case, nothing else.
// An empty text is 0. Returns 1 when valid.
int parse_offset(const char* text, std::uint64_t* out);

// The log line for an offset that parse_offset refused, into line (size bytes).
void offset_error_line(const char* text, char* line, std::size_t size);
