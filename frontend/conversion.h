// A conversion run: the converter's steps through the library, from the start offset as typed
// to the copy, each worded as the line the dialog's log pane and `tesmor carve` show. Lines
// come without their end: the pane adds CR LF, the command line a newline.
#pragma once

#include <cstddef>

inline constexpr std::size_t carve_name_size = 260;   // output names: 259 characters and the NUL

struct carve_request {
    const char* input;     // in the system's ANSI code page on Windows, as the window and argv give it
    char* output_name;     // carve_name_size bytes, same code page; empty: named after input and filled in
    bool overlay;          // save the PE overlay; else search from start
    const char* start;     // the search's start offset as typed (tesmor_parse_offset); null: 0
    void* user;
    void (*log)(void* user, const char* line);
    void (*output_chosen)(void* user, const char* name);   // the name about to be written; may be null
};

// Runs the conversion, logging as it goes: TESMOR_OK when the data was written ("Done."),
// else the code of the step that failed (TESMOR_E_INVALID: the start offset is refused).
int carve_run(const carve_request& r);
