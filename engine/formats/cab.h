// Microsoft Cabinet: the CFHEADER and its first CFFOLDER.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The header with its optional fields and names, then the first folder where it did not fit.
inline constexpr read_budget cab_budget{2, 1024 + 8};

// at: where "MSCF" starts.
confidence cab_confidence(format_reader& r, std::uint64_t at);
