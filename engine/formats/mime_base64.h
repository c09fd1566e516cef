// MIME messages (the "MIME Encode (Base 64)" row): the header that begins with MIME-Version.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The first 2 KiB: the header, up to its empty line.
inline constexpr read_budget mime_base64_budget{1, 2048};

// at: where "MIME-Version: " starts.
confidence mime_base64_confidence(format_reader& r, std::uint64_t at);
