// Hexadecimal digits as people type them, in either case: signature files' bytes and the
// converter's start offset read them here.
#pragma once

// The digit's value, or -1 when c is no hexadecimal digit.
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
