// The one examination of a file, which every entry point runs: identification, the
// confirmation of its answer by the file's structure, the structure analysis, and the least
// confidence an answer must have, applied here once. The library's identify calls and its walk
// inside containers, and through them every front end, examine through it.
#pragma once

#include <cstddef>

#include "engine/analyzers/detail.h"
#include "byte_source.h"
#include "engine/formats/confidence.h"
#include "match.h"
#include "user_tables.h"

struct detail_work;   // engine/analyzers/analyze.h

// How to examine, as the caller chose: the library's options, which the walk inside containers
// carries down to every member as they are.
struct examine_options {
    unsigned flags = 0;                    // id_force_sfx, id_deep (identify.h)
    const user_tables* extra = nullptr;    // rows users added
    // An answer its structure confirms less well than this is given as the unknown result.
    confidence least = confidence::none;
    bool detail = false;                   // the structure analysis too
};

// The room an examination works in, the caller's: identification's window (sfx_window bytes)
// and, for options.detail, the analysis's.
struct examine_room {
    unsigned char* window;
    detail_work* analysis;
};

struct examination {
    id_match found;          // identification's answer, however well confirmed: what the walk goes by
    confidence found_level;  // how well the structure confirms it; none when it was not confirmed
    // The answer as given: found at its level, or the unknown result (at level none) when it is
    // confirmed less well than options.least.
    id_match answer;
    confidence level;
    detail_result detail;    // with options.detail; else left as it was
    std::size_t kept;        // the head identification left in the window, for the steps after it
};

// Examines the file src reads: identification, then, when the caller wants the answer's level
// (level) or options.least asks for one, its confirmation, then with options.detail the
// analysis, which takes the head identification read as read. read_error when src failed a
// read; *out is then incomplete.
id_result examine(const byte_source& src, const examine_options& o, bool level, examine_room room, examination* out);

// The same in two steps, for a caller that reads more of the data in between (the walk, which
// identifies a member from the bytes it has when they suffice and confirms the answer once it
// has read what it reads anyway): identification alone, then the rest over confirm, a source
// of the same data that may hold more of it. The window must hold what the first step left.
id_result examine_identify(const byte_source& src, const examine_options& o, examine_room room, examination* out);
id_result examine_confirm(const byte_source& confirm, const examine_options& o, bool level, examine_room room,
                          examination* out);
