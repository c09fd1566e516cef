// shar: the script's first line, its text up to the first here-document, and its last line.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The first 4 KiB of the script, then its last 8 bytes.
inline constexpr read_budget shar_budget{2, 4096 + 8};

// at: where " This is a shell archive" stands, in the comment after the first line.
confidence shar_confidence(format_reader& r, std::uint64_t at);
