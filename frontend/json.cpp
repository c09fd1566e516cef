// JSON string writing with full escaping.
#include "json.h"

#include <cstdint>
#include <cstring>

#include "tesmor/tesmor.h"

namespace {

const char hex_digits[] = "0123456789abcdef";

void escape_unit(std::string& out, unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex_digits[(unit >> shift) & 0xF];
}

}  // namespace

std::size_t utf8_length(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = byte(i);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;  // overlong or too large
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;                                            // surrogates
    return n;
}

void json_string(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t n = utf8_length(s, i);
        if (n == 0) {
            escape_unit(out, 0xDC00 | c);
            ++i;
            continue;
        }
        if (n == 1) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) escape_unit(out, c);
                else out += static_cast<char>(c);
            }
        } else {
            out.append(s, i, n);
        }
        i += n;
    }
    out += '"';
}

std::string to_utf8(std::string_view s) {
    const std::string text(s);
    // A character of a code page is at most 3 bytes of UTF-8 for each of its bytes.
    std::string out(text.size() * 3 + 1, '\0');
    if (tesmor_ansi_to_utf8(text.c_str(), out.data(), out.size()) != TESMOR_OK) return text;
    out.resize(std::strlen(out.c_str()));
    return out;
}
