// Runs one conversion as the converter's front ends do and collects what it reported.
#pragma once

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/carve.h"
#include "frontend/conversion.h"
#include "tesmor/tesmor.h"

namespace carver_test {

struct outcome {
    int done;
    std::vector<std::string> lines;   // as the dialog's pane gets them, each ending in CR LF
    std::string output_name;          // the name written to (or chosen)
    std::vector<std::string> shown;   // names passed to output_chosen
};

// Keeps output_name between runs, as one dialog does for its life.
struct session {
    char output_name[carve_name_size] = "";

    // start: the search method from that offset; nullopt: the overlay method.
    outcome run(const std::string& input, std::optional<std::uint64_t> start) {
        char typed[17] = "";
        if (start) std::snprintf(typed, sizeof typed, "%llX", static_cast<unsigned long long>(*start));
        return run_typed(input, start ? typed : nullptr);
    }

    // typed: the search method from the offset as typed; null: the overlay method.
    outcome run_typed(const std::string& input, const char* typed) {
        outcome o{};
        const carve_request job{
            input.c_str(), output_name, typed == nullptr, typed, &o,
            [](void* u, const char* line) { static_cast<outcome*>(u)->lines.push_back(std::string(line) + "\r\n"); },
            [](void* u, const char* name) { static_cast<outcome*>(u)->shown.emplace_back(name); }};
        o.done = carve_run(job) == TESMOR_OK;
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
