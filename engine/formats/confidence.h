// How well a file's own structure confirms the format its signature named.
#pragma once

// high: an integrity check of the format passes (a CRC or checksum over a header or a
//   structure), or two independent structures of the file agree; random bytes after the
//   signature pass with odds of 2^-32 or less.
// medium: header fields every valid file of the format has hold (versions, methods, reserved
//   bits, sizes within the file), at least 16 bits of constraint beyond the signature.
// low: the signature alone. none: nothing was identified.
enum class confidence : unsigned char { none, low, medium, high };
