// gzip: the member header.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The fixed header, and with FHCRC its optional fields up to the header CRC.
inline constexpr read_budget gzip_budget{2, 10 + 1024};

// at: where 1F 8B starts.
confidence gzip_confidence(format_reader& r, std::uint64_t at);
