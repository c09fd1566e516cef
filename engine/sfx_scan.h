// Kernels of the SFX search. All give the row and position of the plain loop (earliest
// position, then table order); the vector ones only find candidate positions faster.
#pragma once

#include <cstddef>

#include "signatures.h"

// Whether the row's bytes stand at `at`: plain byte-for-byte equality, used by every table.
inline bool sig_matches(const unsigned char* at, const sig_entry& e) {
    for (std::size_t k = 0; k < e.length; ++k)
        if (at[k] != sig_byte(e, k)) return false;
    return true;
}

enum class sfx_kernel { pairs, ssse3, avx2 };

// Whether this build and this processor can run the kernel.
bool sfx_kernel_available(sfx_kernel k);

// The fastest kernel available here, chosen once.
sfx_kernel sfx_best_kernel();

// Row index of the SFX row found at the earliest position of buf[0, size - 26], or -1; *pos gets the position.
// k must be available.
int search_sfx_with(sfx_kernel k, const unsigned char* buf, std::size_t size, std::size_t* pos);
