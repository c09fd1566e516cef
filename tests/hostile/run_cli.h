// Runs the command line as a user would, with its output caught in files.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace hostile {

struct run_result {
    int code;
    std::string out, err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// prefix goes before the program (e.g. a command that drops privileges).
inline run_result run_cli(const std::vector<std::string>& args, const std::string& prefix = "") {
    static int n = 0;
    const std::string base = test::temp_dir() + "/hostile-run" + std::to_string(++n);
    std::string cmd = prefix + "\"" + test::native_path(TESMOR_CLI) + "\"";
    for (const std::string& a : args) cmd += " \"" + a + "\"";
    cmd += " > \"" + test::native_path(base) + ".out\" 2> \"" + test::native_path(base) + ".err\"";
#ifdef _WIN32
    cmd = '"' + cmd + '"';   // cmd.exe strips one pair of quotes around the whole line
    const int code = std::system(cmd.c_str());
#else
    const int status = std::system(cmd.c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return {code, slurp(base + ".out"), slurp(base + ".err")};
}

}  // namespace hostile
