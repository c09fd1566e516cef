// JSON text for the command line's --json output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Appends s as a quoted JSON string. Bytes that are not UTF-8 become \udcXX
// (the byte 0xXX), so that a path that is not UTF-8 stays recoverable.
void json_string(std::string& out, std::string_view s);

// Text of the system's code page as UTF-8 (the identity where texts already are); a text the
// file layer cannot convert (longer than any path) is given back as it is.
std::string to_utf8(std::string_view s);

// Length of the valid UTF-8 sequence at s[i], or 0 when there is none: overlong forms,
// surrogates and code points past U+10FFFF are not valid.
std::size_t utf8_length(std::string_view s, std::size_t i);
