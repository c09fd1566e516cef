// Signature bytes written in the source as hex-escaped string literals and stored
// XOR-masked (sig_mask), so that no table leaves a raw archive magic in a binary.
// Header-only: the plug-ins use it without linking the engine.
#pragma once

#include <array>
#include <cstddef>

#include "signatures.h"

namespace sigdb {

// A signature written as a string literal of hex escapes, masked at compile time.
template <std::size_t N>
struct masked_bytes {
    std::array<unsigned char, N - 1> b{};
    consteval masked_bytes(const char (&s)[N]) {
        for (std::size_t i = 0; i + 1 < N; ++i) b[i] = static_cast<unsigned char>(s[i]) ^ sig_mask;
    }
};

struct sig_span {
    const unsigned char* bytes;
    std::size_t length;
};

template <masked_bytes S>
inline constexpr sig_span sig{S.b.data(), S.b.size()};

}  // namespace sigdb
