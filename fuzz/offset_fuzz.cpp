// The converter's start offset as typed: accepted exactly when it is at most 16 hexadecimal
// digits, with the value strtoull gives; a refused text ends the run with its error line.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/carve.h"
#include "frontend/conversion.h"
#include "tesmor/tesmor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    const bool valid = text.size() <= 16 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    std::uint64_t value = 0xDEADBEEF;
    if (parse_offset(text.c_str(), &value) != valid) std::abort();
    if (valid && value != (text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 16))) std::abort();
    if (!valid) {
        // A refused text is the run's one line, whatever its length; no file is looked at.
        char output[carve_name_size] = "";
        std::string line;
        const carve_request job{"", output, false, text.c_str(), &line,
                                [](void* u, const char* l) { *static_cast<std::string*>(u) += l; }, nullptr};
        if (carve_run(job) != TESMOR_E_INVALID || line.rfind("Error: incorrect hexademical number `", 0) != 0) std::abort();
    }
    return 0;
}
