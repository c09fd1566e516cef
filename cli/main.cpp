// Entry of the tesmor command line: picks the subcommand, identification by default.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "output.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

struct subcommand {
    const char* name;
    int (*run)(int argc, char** argv);   // argv[0] is the subcommand's name
};

// A file named like a subcommand is identified as ./NAME or after "--".
const subcommand subcommands[] = {
    {"identify", run_identify},
    {"carve", run_carve},
    {"entropy", run_entropy},
#ifndef _WIN32
    {"serve", run_serve},
#endif
};

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Lines end in LF on every system, so that scripts and tests see the same bytes.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (argc > 1) {
        for (const subcommand& s : subcommands)
            if (std::strcmp(argv[1], s.name) == 0) return finish_output(s.run(argc - 1, argv + 1));
    }
    return finish_output(run_identify(argc, argv));
}
