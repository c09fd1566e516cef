// The entropy meter's texts, shared by its dialog and `tesmor entropy`.
#pragma once

#include "tesmor/tesmor.h"

// The error for a failed measure, with one %s for the path.
inline const char* entropy_error_format(int code) {
    switch (code) {
    case TESMOR_E_EMPTY: return "Empty file `%s'";
    case TESMOR_E_READ: return "Cannot map file `%s'";
    }
    return "Cannot open file `%s'";
}

// The two lines of the result: printf formats of the length (bytes, bits) and of the entropy
// with "" or "not " before "packed".
inline constexpr char entropy_length_format[] = "Length: %llu bytes (%llu bits)";
inline constexpr char entropy_value_format[] = "Entropy: %.4f (%spacked)";
inline const char* entropy_not(const tesmor_entropy& e) { return e.packed ? "" : "not "; }
