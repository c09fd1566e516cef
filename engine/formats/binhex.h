// BinHex 4.0: the text around the data, and the CRC of the header it encodes.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The first 1 KiB: the comment line, the first lines of data and in them the header.
inline constexpr read_budget binhex_budget{1, 1024};

// at: where "(This file must be converted with BinHex" starts.
confidence binhex_confidence(format_reader& r, std::uint64_t at);
