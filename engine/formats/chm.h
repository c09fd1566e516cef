// CHM: the ITSF header and the directory header it points at.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The 96-byte ITSF header, then the directory's first 8 bytes.
inline constexpr read_budget chm_budget{2, 96 + 8};

// at: where "ITSF" starts.
confidence chm_confidence(format_reader& r, std::uint64_t at);
