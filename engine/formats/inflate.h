// Raw DEFLATE (RFC 1951) decoding of the first bytes of a stream: enough of a zip member to read
// a manifest's head, with the output held in one caller's buffer.
#pragma once

#include <cstddef>

// Decodes in[0, in_len) into out, stopping when out_cap bytes are made or the input ends: the
// bytes made, or -1 when the data is not DEFLATE. A stream cut short is not an error: what was
// made of it is returned.
long long inflate_head(const unsigned char* in, std::size_t in_len, unsigned char* out, std::size_t out_cap);
