// Standard input as a named file, for the subcommands whose cores read a file by its path
// (carve seeks in it, entropy maps it): a private temporary copy, removed when done.
#pragma once

#include <string>

class stdin_file {
public:
    stdin_file() = default;
    stdin_file(const stdin_file&) = delete;
    stdin_file& operator=(const stdin_file&) = delete;
    ~stdin_file();

    // Copies all of standard input into a new temporary file; false when that fails.
    bool copy();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
