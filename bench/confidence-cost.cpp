// What confirming answers costs: identifies the files named in a list, one pass with each
// answer's confidence and one without, in turns, and prints the median processor time of each,
// their ratio, the reads each made and the levels the confirmed passes gave. No test.
//
//     confidence-cost LIST ROUNDS [SIGNATURE-FILE]
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/formats/checks.h"
#include "engine/identify.h"

namespace {

std::size_t reads = 0;

long long pread_at(void* ctx, std::uint64_t offset, void* buf, std::size_t n) {
    ++reads;
    const int fd = *static_cast<int*>(ctx);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
}

// Processor time of this process, user and system: what other work on the machine moves least.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One pass over the files, its processor time; counts[level] gets each confirmed answer.
double pass(const std::vector<std::string>& files, bool confirm, const user_tables* extra, unsigned char* work,
            std::size_t* counts) {
    const double start = cpu_seconds();
    for (const std::string& f : files) {
        int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            const byte_source src{&fd, static_cast<std::int64_t>(st.st_size), pread_at};
            id_match m{};
            std::size_t kept = 0;
            if (identify_source(src, 0, work, &m, extra, &kept) == id_result::ok && confirm) {
                confidence level{};
                if (match_confidence(src, m, extra, work, kept, &level) == id_result::ok)
                    ++counts[static_cast<int>(level)];
            }
        }
        close(fd);
    }
    return cpu_seconds() - start;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: confidence-cost LIST ROUNDS [SIGNATURE-FILE]\n");
        return 2;
    }
    std::vector<std::string> files;
    std::ifstream list(argv[1]);
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) files.push_back(line);
    const int rounds = std::max(1, std::atoi(argv[2]));
    user_tables extra;
    if (argc > 3) {
        std::ifstream in(argv[3], std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        std::vector<load_problem> problems;
        if (!add_user_rows(extra, argv[3], text.data(), text.size(), problems)) return 1;
    }
    std::vector<unsigned char> work(sfx_window);
    std::vector<double> plain, confirmed;
    std::size_t counts[4] = {};
    pass(files, false, &extra, work.data(), counts);   // the page cache warm for both
    std::size_t reads_plain = 0, reads_confirmed = 0;
    for (int r = 0; r < rounds; ++r) {
        reads = 0;
        plain.push_back(pass(files, false, &extra, work.data(), counts));
        reads_plain = reads;
        reads = 0;
        std::size_t round_counts[4] = {};
        confirmed.push_back(pass(files, true, &extra, work.data(), round_counts));
        std::copy(std::begin(round_counts), std::end(round_counts), std::begin(counts));
        reads_confirmed = reads;
    }
    const double p = median(plain), c = median(confirmed);
    std::printf("%zu files, %d rounds: processor time without confidence %.1f ms, with %.1f ms (medians), ratio %.3f\n",
                files.size(),
                rounds, p * 1e3, c * 1e3, c / p);
    std::printf("reads: %zu without, %zu with\n", reads_plain, reads_confirmed);
    std::printf("levels: high %zu, medium %zu, low %zu, none %zu\n", counts[3], counts[2], counts[1], counts[0]);
    return 0;
}
