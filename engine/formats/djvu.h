// DjVu: the IFF form, its kind and its first chunk.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The form's header and its first chunk's header.
inline constexpr read_budget djvu_budget{1, 24};

// at: where "AT&TFORM" starts.
confidence djvu_confidence(format_reader& r, std::uint64_t at);
