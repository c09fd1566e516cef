// 7-Zip: the signature header.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "reader.h"

inline constexpr read_budget seven_zip_budget{1, 32};

// at: where the six signature bytes start.
confidence seven_zip_confidence(format_reader& r, std::uint64_t at);
