// JSON text for the command line's --json output.
#pragma once

#include <string>
#include <string_view>

// Appends s as a quoted JSON string. Bytes that are not UTF-8 become \udcXX
// (the byte 0xXX), so that a path that is not UTF-8 stays recoverable.
void json_string(std::string& out, std::string_view s);

// Text of the system's code page as UTF-8 (the identity where texts already are).
std::string to_utf8(std::string_view s);
