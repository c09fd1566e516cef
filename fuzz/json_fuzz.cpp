// The command line's JSON string writer: for any bytes the output is one valid JSON
// string of printable UTF-8 that decodes back to the bytes (\udcXX standing for byte XX).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/json.h"

namespace {

[[noreturn]] void fail() { std::abort(); }

unsigned hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    fail();
}

void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Strict decoding of one JSON string (RFC 8259) that must fill the whole text, into out.
void decode(std::string_view j, std::string& out) {
    if (j.size() < 2 || j.front() != '"' || j.back() != '"') fail();
    out.clear();
    for (std::size_t i = 1; i + 1 < j.size();) {
        const unsigned char c = static_cast<unsigned char>(j[i]);
        if (c < 0x20 || c == 0x7F || c == '"') fail();   // control characters are written escaped
        if (c != '\\') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (i + 2 >= j.size()) fail();
        const char e = j[i + 1];
        i += 2;
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            if (i + 4 >= j.size()) fail();
            std::uint32_t unit = 0;
            for (int k = 0; k < 4; ++k) unit = unit << 4 | hex_value(j[i + k]);
            i += 4;
            if (unit >= 0xDC80 && unit <= 0xDCFF) out += static_cast<char>(unit & 0xFF);   // a byte that was not UTF-8
            else if (unit >= 0xD800 && unit <= 0xDFFF) fail();   // the writer never splits a character into surrogates
            else put_utf8(out, unit);
            break;
        }
        default: fail();
        }
    }
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) n = 1, cp = c;
        else if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
        else return false;
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
            cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Kept across inputs, so that their memory is allocated once.
    static std::string out, decoded;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    out.assign("prefix");
    json_string(out, in);
    if (out.compare(0, 6, "prefix") != 0) fail();   // the writer appends, never rewrites
    const std::string_view written = std::string_view(out).substr(6);
    if (!valid_utf8(written)) fail();
    decode(written, decoded);
    if (decoded != in) fail();
    // Names hold no NUL: the conversion of the file layer takes C strings.
    if (valid_utf8(in) && in.find('\0') == std::string_view::npos && to_utf8(in) != in) fail();
    return 0;
}
