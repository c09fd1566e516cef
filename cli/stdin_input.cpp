// Reading standard input: as a stream for identification, or into a whole temporary copy.
#include "stdin_input.h"

#include <cstdio>
#include <vector>

#include "frontend/stream.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

void binary_stdin() {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
}

}  // namespace

int identify_stdin(const tesmor_options& options, tesmor_match* out) {
    binary_stdin();
    stream_source s(options.flags);
    std::vector<char> chunk(1 << 16);
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), stdin)) > 0;)
        if (!s.add(chunk.data(), n)) return TESMOR_E_READ;
    if (std::ferror(stdin)) return TESMOR_E_READ;
    return s.identify(options, out);
}

bool stdin_file::copy() {
    binary_stdin();
    std::FILE* out = create_temporary(path_);
    if (!out) return false;
    static char buf[65536];
    bool ok = true;
    for (std::size_t n; ok && (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) ok = std::fwrite(buf, 1, n, out) == n;
    ok = !std::ferror(stdin) && std::fclose(out) == 0 && ok;
    return ok;
}

stdin_file::~stdin_file() {
    if (!path_.empty()) std::remove(path_.c_str());
}
