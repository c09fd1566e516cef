// PE executables (PE32 and PE32+): where the data appended after their sections starts. The
// deep SFX search of identification and the converter's overlay method both read it here.
#pragma once

#include <cstdint>

#include "byte_source.h"

enum class pe_result { ok, not_pe, read_error };

// Where the data after the sections of a PE32 or PE32+ executable starts: the end of the
// furthest section's raw data, rounded up to the file alignment when that is a power of two.
// not_pe when the source is no such file (or of unknown size), read_error when a read fails.
// Every field is checked against the size before it is trusted.
pe_result pe_overlay_start(const byte_source& src, std::uint64_t* start);
