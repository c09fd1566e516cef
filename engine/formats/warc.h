// WARC: the first record's header and where the next record starts.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The first record's header (2 KiB at most), then the start of the next record.
inline constexpr read_budget warc_budget{2, 2048 + 10};

// at: where "WARC/1.0" or "WARC/1.1" starts.
confidence warc_confidence(format_reader& r, std::uint64_t at);
