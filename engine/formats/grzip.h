// GRZipII: the magic's full twelve bytes.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

// The twelve bytes of the magic.
inline constexpr read_budget grzip_budget{1, 12};

// at: where "GRZipII" starts.
confidence grzip_confidence(format_reader& r, std::uint64_t at);
