// Runs one conversion of the converter's core and collects what it reported.
#pragma once

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "carve.h"

namespace carver_test {

struct outcome {
    int done;
    std::vector<std::string> lines;   // as logged, each ending in CR LF
    std::string output_name;          // the name the core wrote to (or chose)
    std::vector<std::string> shown;   // names passed to output_chosen
};

// Keeps output_name between runs, as one dialog does for its life.
struct session {
    char output_name[carve_name_size] = "";

    // start: the search method from that offset; nullopt: the overlay method.
    outcome run(const std::string& input, std::optional<std::uint64_t> start) {
        static unsigned char work[carve_block];
        outcome o{};
        const carve_job job{
            input.c_str(), output_name, work, &o,
            [](void* u, const char* line) { static_cast<outcome*>(u)->lines.emplace_back(line); },
            [](void* u, const char* name) { static_cast<outcome*>(u)->shown.emplace_back(name); },
            [](void*, const char* a, const char* b) -> int {
                std::error_code ec;
                return std::filesystem::equivalent(a, b, ec) && !ec;
            }};
        o.done = start ? carve_search(&job, *start) : carve_overlay(&job);
        o.output_name = output_name;
        return o;
    }
};

inline outcome convert(const std::string& input, std::optional<std::uint64_t> start, const std::string& output = "") {
    session s;
    std::strcpy(s.output_name, output.c_str());
    return s.run(input, start);
}

}  // namespace carver_test
