// Building the web-search address: base check and percent-encoding of the query.
#include "search_url.h"

#include <cstring>

namespace {

bool starts_with_nocase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *prefix) return false;
    }
    return true;
}

// Only RFC 3986's unreserved characters go through as they are.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

struct writer {
    char* out;
    std::size_t capacity;
    std::size_t length;

    bool put(char c) {
        if (length + 1 >= capacity) return false;
        out[length++] = c;
        return true;
    }
    bool put_encoded(const char* text) {
        constexpr char hex[] = "0123456789ABCDEF";
        for (; *text; ++text) {
            const auto c = static_cast<unsigned char>(*text);
            if (unreserved(c)) {
                if (!put(static_cast<char>(c))) return false;
            } else if (!put('%') || !put(hex[c >> 4]) || !put(hex[c & 15])) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace

bool build_search_url(char* out, std::size_t capacity, const char* base, const char* utf8_type) {
    if (capacity == 0) return false;
    if (!base || !(starts_with_nocase(base, "http://") || starts_with_nocase(base, "https://")))
        base = default_search_base;
    // The slashes of the scheme stay even in a base that is nothing else.
    const std::size_t scheme_length = starts_with_nocase(base, "https://") ? 8 : 7;
    std::size_t base_length = std::strlen(base);
    while (base_length > scheme_length && base[base_length - 1] == '/') --base_length;

    writer w{out, capacity, 0};
    bool fits = true;
    for (std::size_t i = 0; i < base_length && fits; ++i) fits = w.put(base[i]);
    for (const char* p = "/search?q="; *p && fits; ++p) fits = w.put(*p);
    fits = fits && w.put_encoded("archiver ") && w.put_encoded(utf8_type);
    w.out[fits ? w.length : 0] = '\0';
    return fits;
}
