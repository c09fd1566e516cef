// The signature files the command line is given: --signatures FILE and --modern, the shipped
// table of formats born after 2008, which the library holds.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tesmor/tesmor.h"

struct signatures_free {
    void operator()(tesmor_signatures* s) const { tesmor_signatures_free(s); }
};
using signature_set = std::unique_ptr<tesmor_signatures, signatures_free>;

// Loads the files and, with modern, the shipped table (before them) into out, which stays
// empty when nothing is asked for. Problems go to standard error as "tesmor: FILE:LINE: ...";
// false when a file cannot be read or holds a line in error.
bool load_signatures(const std::vector<std::string>& files, bool modern, signature_set& out);
