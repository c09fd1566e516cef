// The deep SFX search: where a self-extractor's data really is when it starts past the window.
#pragma once

#include "byte_source.h"
#include "match.h"
#include "user_tables.h"

// For an executable whose window held no SFX data (m unknown): the first 64 KiB of its PE
// overlay, or, when it has none (not a PE file, or nothing after its sections), the rest of
// the file, searched for SFX rows. work is sfx_window bytes. Sets m when a row stands there.
id_result identify_deep(const byte_source& src, const user_tables* extra, unsigned char* work, id_match* m);
