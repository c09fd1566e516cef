// KGB: the archive's text header, level and list of files.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The first 1 KiB: the header line and the list of files.
inline constexpr read_budget kgb_budget{1, 1024};

// at: where "KGB_arch" starts.
confidence kgb_confidence(format_reader& r, std::uint64_t at);
