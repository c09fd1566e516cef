// The examination: identification, confirmation and analysis in that order, over the head
// identification kept.
#include "examine.h"

#include "engine/analyzers/analyze.h"
#include "engine/formats/checks.h"
#include "identify.h"

id_result examine_identify(const byte_source& src, const examine_options& o, examine_room room, examination* out) {
    out->kept = 0;
    out->found_level = confidence::none;
    return identify_source(src, o.flags, room.window, &out->found, o.extra, &out->kept);
}

id_result examine_confirm(const byte_source& confirm, const examine_options& o, bool level, examine_room room,
                          examination* out) {
    out->found_level = confidence::none;
    if ((level || o.least > confidence::none) &&
        match_confidence(confirm, out->found, o.extra, room.window, out->kept, &out->found_level) != id_result::ok)
        return id_result::read_error;
    // The checks may have used the window's end: the head is taken up to there only.
    const std::size_t known = out->kept < kept_after_checks ? out->kept : kept_after_checks;
    if (o.detail && analyze_source(confirm, room.window, known, room.analysis, &out->detail) != id_result::ok)
        return id_result::read_error;
    const bool enough = out->found_level >= o.least;
    out->answer = enough ? out->found : unknown_match();
    out->level = enough ? out->found_level : confidence::none;
    return id_result::ok;
}

id_result examine(const byte_source& src, const examine_options& o, bool level, examine_room room, examination* out) {
    if (examine_identify(src, o, room, out) != id_result::ok) return id_result::read_error;
    return examine_confirm(src, o, level, room, out);
}
