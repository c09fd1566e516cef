// Byte entropy of a file: counting bytes through read-only mapped views and the Shannon
// entropy of their distribution in bits per byte. Shared by the plug-in and the command line.
#pragma once

#include <cstddef>
#include <cstdint>

struct byte_counts {
    std::uint64_t count[256];   // occurrences of each byte value
    std::uint64_t total;        // bytes counted
};

void clear_counts(byte_counts* c);

// Adds the n bytes at p to c.
void count_bytes(const unsigned char* p, std::size_t n, byte_counts* c);

// Adds every counter of from to to.
void add_counts(const byte_counts* from, byte_counts* to);

// Shannon entropy of the counted bytes, 0 to 8 bits per byte; 0 when nothing was counted.
double entropy_bits(const byte_counts* c);

// Above this entropy a file looks packed; exactly 6.5 does not.
inline constexpr double packed_threshold = 6.5;

inline bool looks_packed(double h) { return h > packed_threshold; }

// The entropy as a percentage of the 8-bit maximum, rounded down: where the meter's slider stands.
inline int entropy_percent(double h) { return static_cast<int>(h * 100 / 8); }

enum class measure_error { none, cannot_open, empty, cannot_map };

// Bytes mapped at a time: a 32-bit process finds room for a view of this size even when
// the file is larger than its address space, and the mapping calls cost nothing beside the count.
inline constexpr std::uint64_t view_size = std::uint64_t{64} << 20;

// Receives the file's bytes view by view, in order; offset is where the view starts in the file.
using view_fn = void (*)(void* ctx, std::uint64_t offset, const unsigned char* p, std::size_t n);

// Opens an existing regular file for reading only (a missing path is never created) and
// hands all its bytes to fn. An empty file is an error: there is nothing to measure.
measure_error scan_file(const char* path, view_fn fn, void* ctx);

// Counts every byte of the file into out.
measure_error measure_file(const char* path, byte_counts* out);

// Receives one block of the profile: its offset, its length (the last block may be short) and its entropy.
using block_fn = void (*)(void* ctx, std::uint64_t offset, std::uint64_t length, double entropy);

// Counts the whole file into whole, and reports the entropy of each block_size-byte block in order.
measure_error measure_blocks(const char* path, std::uint64_t block_size, byte_counts* whole, block_fn fn, void* ctx);
