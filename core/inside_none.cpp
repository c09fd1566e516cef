// The walk inside containers in builds without libarchive (the Windows programs): no container
// can be opened.
#include "inside.h"

bool inside_available() { return false; }

inside_result walk_inside(const byte_source&, std::string_view, std::span<const inside_start>, const inside_options&,
                          inside_sink, void*) {
    return inside_result::unavailable;
}
