// The converter's start offset as typed: accepted exactly when it is at most 16 hexadecimal
// digits, with the value strtoull gives; a refused text gives its error line, cut to fit.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "carve.h"
#include "conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    const bool valid = text.size() <= 16 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    std::uint64_t value = 0xDEADBEEF;
    if (parse_offset(text.c_str(), &value) != valid) std::abort();
    if (valid && value != (text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 16))) std::abort();
    if (!valid) {
        char line[64];
        std::memset(line, 0x7F, sizeof line);
        offset_error_line(text.c_str(), line, sizeof line);
        if (std::strlen(line) >= sizeof line || std::strncmp(line, "Error: incorrect hexademical number `", 37) != 0) std::abort();
    }
    return 0;
}
