// The entropy profile as an SVG picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/output.h"

// The plot of blocks over a file of length bytes; path names it in the title.
std::string svg_plot(const std::string& path, std::uint64_t length, std::uint64_t block_size,
                     const std::vector<entropy_block>& blocks);

// About 512 blocks over a file of size bytes: a power of two of at least 256 bytes each.
std::uint64_t plot_block_size(std::uint64_t size);
