// Standard input as the subcommands read it: identified as a stream (it cannot seek), or copied
// to a private temporary file for carve and entropy, which seek in it and map it.
#pragma once

#include <string>

#include "tesmor/tesmor.h"

// Identifies all of standard input with these options; a tesmor_identify_* result.
int identify_stdin(const tesmor_options& options, tesmor_match* out);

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
