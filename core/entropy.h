// The entropy meter's core: counting bytes (of memory, or of a file read on several threads)
// and the Shannon entropy of their distribution in bits per byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file.h"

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

// Counts every byte of the open file f into out: TESMOR_OK, TESMOR_E_EMPTY for a file of no
// bytes (nothing to measure) or TESMOR_E_READ when a read fails or the file shrank under it.
// threads: how many count at once (0: one per processor); the counts are the same for any number.
int measure_file(const sys_file& f, unsigned threads, byte_counts* out);

// Receives one block of the profile: its offset, its length (the last block may be short) and its entropy.
using block_fn = void (*)(void* ctx, std::uint64_t offset, std::uint64_t length, double entropy);

// Counts the whole file into whole, and reports the entropy of each block_size-byte block in order.
int measure_blocks(const sys_file& f, unsigned threads, std::uint64_t block_size, byte_counts* whole, block_fn fn,
                   void* ctx);
