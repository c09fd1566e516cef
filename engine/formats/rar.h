// RAR: the marker and main archive header of RAR 1.5 to 4 and of RAR 5.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The marker and the main header (RAR 4: at most 256 bytes; RAR 5: its size and type fit too).
inline constexpr read_budget rar_budget{1, 8 + 256};

// at: where "Rar!" starts.
confidence rar_confidence(format_reader& r, std::uint64_t at);
