// shar: the script's first line and its head as text.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The first 256 bytes of the script, which identification read.
inline constexpr read_budget shar_budget{1, 256};

// at: where " This is a shell archive" stands, in the comment after the first line.
confidence shar_confidence(format_reader& r, std::uint64_t at);
