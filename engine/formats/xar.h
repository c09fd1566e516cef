// XAR: the header and the start of the table of contents it points at.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The 28-byte header, then up to 2048 bytes of the compressed table of contents.
inline constexpr read_budget xar_budget{2, 28 + 2048};

// at: where "xar!" starts.
confidence xar_confidence(format_reader& r, std::uint64_t at);
