// The files every walk test over the fixtures goes through: the common formats', the modern
// table's and the walk's own, sorted.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace test {

inline std::vector<std::string> every_fixture() {
    std::vector<std::string> files;
    for (const char* dir : {TESMOR_FIXTURES, MODERN_FIXTURES, INSIDE_FIXTURES})
        if (std::filesystem::is_directory(dir))
            for (const auto& e : std::filesystem::directory_iterator(dir))
                if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace test
