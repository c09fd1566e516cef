// RAR: the marker and main archive header of RAR 1.5 to 4 and of RAR 5.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// at: where "Rar!" starts.
confidence rar_confidence(format_reader& r, std::uint64_t at);
