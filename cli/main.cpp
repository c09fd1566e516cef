// Entry of the tesmor command line: picks the subcommand, identification by default.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "cli.h"
#include "frontend/output.h"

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
    {"extract", run_extract},
#ifndef _WIN32
    {"serve", run_serve},
#endif
};

// Memory running out (a limit on the address space), or a thread the system will not start
// where the work cannot go on without it, ends any subcommand with one message.
int run(int (*subcommand_run)(int, char**), int argc, char** argv) {
    try {
        return subcommand_run(argc, argv);
    } catch (const std::bad_alloc&) {
        report("out of memory");
        return exit_failed;
    } catch (const std::system_error& e) {
        report(std::string("cannot start a thread: ") + e.what());
        return exit_failed;
    }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Lines end in LF on every system, so that scripts and tests see the same bytes.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (argc > 1) {
        for (const subcommand& s : subcommands)
            if (std::strcmp(argv[1], s.name) == 0) return finish_output(run(s.run, argc - 1, argv + 1));
    }
    return finish_output(run(run_identify, argc, argv));
}
