// Stands in for the web browser in the GUI tests: appends the address it was asked to
// open, one per line, to the file named by TESMOR_URL_LOG.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* log = std::getenv("TESMOR_URL_LOG");
    if (!log || argc < 2) return 1;
    std::FILE* f = std::fopen(log, "ab");
    if (!f) return 1;
    std::fprintf(f, "%s\n", argv[1]);
    std::fclose(f);
    return 0;
}
