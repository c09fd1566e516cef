// ISO 9660: the primary volume descriptor and the root directory.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// Sectors 16 to 19 of the descriptor set, then the root directory's first record.
inline constexpr read_budget iso9660_budget{2, 4 * 2048 + 34};

// at: where "CD001" stands, one byte into sector 16.
confidence iso9660_confidence(format_reader& r, std::uint64_t at);
