// NSIS: the first header of the installer's data.
#pragma once

#include <cstdint>

#include "confidence.h"
#include "pe.h"
#include "reader.h"

// The first header, then the PE headers of an installer whose data a code signature follows.
inline constexpr read_budget nsis_budget{1 + pe_certificates_budget.reads, 28 + pe_certificates_budget.bytes};

// at: where AD DE "NullsoftInst" stands, six bytes into the first header.
confidence nsis_confidence(format_reader& r, std::uint64_t at);
