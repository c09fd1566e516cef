// The converter's log lines, composed from the library's results in one place for both of the
// converter's front ends.
#include "conversion.h"

#include <cstdint>
#include <cstdio>

#include "tesmor/tesmor.h"

namespace {

// The line for a failed step, or null where the step words it itself.
const char* failure_line(int code) {
    switch (code) {
    case TESMOR_E_OPEN:
    case TESMOR_E_IS_DIRECTORY:
    case TESMOR_E_NOT_REGULAR: return "Error: cannot open input file !";
    case TESMOR_E_READ: return "Error: cannot read input file !";
    case TESMOR_E_NO_ARCHIVE: return "No archives found...";
    case TESMOR_E_NOT_PE: return "Error: input file is not Win32 PE !";
    case TESMOR_E_NO_OVERLAY: return "PE overlay is not found...";
    case TESMOR_E_NAME_TOO_LONG: return "Error: output file name is too long !";
    case TESMOR_E_SAME_FILE: return "Error: output file is the input file !";
    case TESMOR_E_CREATE: return "Error: cannot open output file !";
    case TESMOR_E_WRITE: return "Error: cannot write output file !";
    }
    return nullptr;
}

int fail(const carve_request& r, int code) {
    if (const char* line = failure_line(code)) r.log(r.user, line);
    return code;
}

}  // namespace

int carve_run(const carve_request& r) {
    std::uint64_t start = 0;
    if (!r.overlay && r.start && tesmor_parse_offset(r.start, &start) != TESMOR_OK) {
        char refused[512];
        std::snprintf(refused, sizeof refused, "Error: incorrect hexademical number `%s' !", r.start);
        r.log(r.user, refused);
        return TESMOR_E_INVALID;
    }
    // The library takes UTF-8; paths of 259 characters fit whatever the code page.
    char input[carve_name_size * 3], output[carve_name_size * 3];
    if (tesmor_ansi_to_utf8(r.input, input, sizeof input) != TESMOR_OK) return fail(r, TESMOR_E_OPEN);

    tesmor_carve_hit hit{};
    hit.size = sizeof hit;
    char line[carve_name_size + 128];
    if (r.overlay) {
        if (int e = tesmor_carve_overlay(input, &hit)) return fail(r, e);
        std::snprintf(line, sizeof line, "PE overlay found at offset 0x%08llX (%s)", static_cast<unsigned long long>(hit.offset),
                      hit.name);
    } else {
        const int e = tesmor_carve_search(input, start, 0, &hit);
        if (e == TESMOR_E_SEEK) {
            std::snprintf(line, sizeof line, "Error: cannot seek input file to offset 0x%08llX !",
                          static_cast<unsigned long long>(start));
            r.log(r.user, line);
            return e;
        }
        if (e) return fail(r, e);
        std::snprintf(line, sizeof line, "Found %s at offset 0x%08llX", hit.name, static_cast<unsigned long long>(hit.offset));
    }
    r.log(r.user, line);

    if (r.output_name[0] == '\0')
        if (int e = tesmor_carve_output_name(r.input, &hit, r.output_name, carve_name_size)) return fail(r, e);
    if (r.output_chosen) r.output_chosen(r.user, r.output_name);
    if (tesmor_ansi_to_utf8(r.output_name, output, sizeof output) != TESMOR_OK) return fail(r, TESMOR_E_CREATE);
    if (int e = tesmor_carve_copy(input, hit.offset, output)) return fail(r, e);
    r.log(r.user, "Done.");
    return TESMOR_OK;
}
