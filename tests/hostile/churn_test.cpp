// Files that change while the command line reads them: another process keeps truncating,
// growing, replacing (rename over) and deleting them during scans, measures and carves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support.h"

namespace fs = std::filesystem;
using test::bytes;

namespace {

// A file as the churner left it: the first `kept` bytes of a seed, then `grown` bytes 'G'.
struct file_state {
    std::uint32_t seed, exists;
    std::uint64_t kept, grown;
};

struct churned {
    std::string path;
    bool deletable;
};

// Another process that changes the files until stop(), each change of one file at a time,
// and reports what it left them as. New content is a whole seed, written beside the tree in
// `stage` and renamed over the file, so a name that exists always names a whole file.
class churner {
public:
    churner(std::vector<churned> files, std::vector<bytes> seeds, std::string stage, std::uint32_t rng)
        : files_(std::move(files)), seeds_(std::move(seeds)), stage_(std::move(stage)) {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            const std::uint32_t s = static_cast<std::uint32_t>(i % seeds_.size());
            states_.push_back({s, 1, seeds_[s].size(), 0});
            if (!put(i, s)) return;
        }
        int stop_pipe[2], state_pipe[2];
        if (pipe(stop_pipe) != 0 || pipe(state_pipe) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(stop_pipe[1]);
            close(state_pipe[0]);
            fcntl(stop_pipe[0], F_SETFL, O_NONBLOCK);
            const bool ok = churn(stop_pipe[0], rng);
            const auto* p = reinterpret_cast<const char*>(states_.data());
            for (std::size_t left = states_.size() * sizeof(file_state); left > 0;) {
                const ssize_t n = write(state_pipe[1], p, left);
                if (n <= 0) _exit(3);
                p += n, left -= static_cast<std::size_t>(n);
            }
            _exit(ok ? 0 : 2);
        }
        close(stop_pipe[0]);
        close(state_pipe[1]);
        stop_ = stop_pipe[1];
        states_in_ = state_pipe[0];
    }

    churner(const churner&) = delete;
    churner& operator=(const churner&) = delete;

    ~churner() {
        if (pid_ > 0) stop();
    }

    bool running() const { return pid_ > 0; }

    // Ends the churn; false when the churner failed to make one of its own changes.
    bool stop() {
        if (pid_ <= 0) return false;
        close(stop_);
        auto* p = reinterpret_cast<char*>(states_.data());
        std::size_t left = states_.size() * sizeof(file_state);
        for (ssize_t n; left > 0 && (n = read(states_in_, p, left)) > 0;) p += n, left -= static_cast<std::size_t>(n);
        close(states_in_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return left == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // What each file holds now, by the churner's account (after stop()).
    const std::vector<file_state>& states() const { return states_; }

    bytes expected(std::size_t i) const {
        const file_state& s = states_[i];
        bytes b(seeds_[s.seed].begin(), seeds_[s.seed].begin() + static_cast<std::ptrdiff_t>(s.kept));
        b.insert(b.end(), s.grown, 'G');
        return b;
    }

private:
    // The whole seed s as file i, through a rename over it.
    bool put(std::size_t i, std::uint32_t s) {
        const std::string tmp = stage_ + "/next";
        const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        const bool written = write(fd, seeds_[s].data(), seeds_[s].size()) == static_cast<ssize_t>(seeds_[s].size());
        return close(fd) == 0 && written && rename(tmp.c_str(), files_[i].path.c_str()) == 0;
    }

    // Runs in the child until the stop pipe closes; no allocation, only system calls.
    bool churn(int stop, std::uint32_t rng) {
        static unsigned char g[16384];
        std::memset(g, 'G', sizeof g);
        for (char c; read(stop, &c, 1) < 0 && errno == EAGAIN;) {
            rng ^= rng << 13, rng ^= rng >> 17, rng ^= rng << 5;
            const std::size_t i = rng % files_.size();
            file_state& s = states_[i];
            const char* path = files_[i].path.c_str();
            const std::uint64_t size = s.kept + s.grown;
            const unsigned op = rng >> 24 & 7;
            if (!s.exists || op == 4 || op == 5 || (op == 6 && !files_[i].deletable)) {
                const std::uint32_t seed = (rng >> 8) % static_cast<std::uint32_t>(seeds_.size());
                if (!put(i, seed)) return false;
                s = {seed, 1, seeds_[seed].size(), 0};
            } else if (op < 2) {
                const std::uint64_t to = size ? (rng >> 4) % size : 0;
                if (truncate(path, static_cast<off_t>(to)) != 0) return false;
                if (to <= s.kept) s.kept = to, s.grown = 0;
                else s.grown = to - s.kept;
            } else if (op < 4) {
                const std::size_t n = 1 + (rng >> 4) % sizeof g;
                const int fd = open(path, O_WRONLY | O_APPEND);
                if (fd < 0) return false;
                const bool written = write(fd, g, n) == static_cast<ssize_t>(n);
                if (close(fd) != 0 || !written) return false;
                s.grown += n;
            } else if (op == 6) {
                if (unlink(path) != 0) return false;
                s.exists = 0;
            }
            // op 7 leaves the file alone for a turn.
        }
        return true;
    }

    std::vector<churned> files_;
    std::vector<bytes> seeds_;
    std::string stage_;
    std::vector<file_state> states_;
    pid_t pid_ = -1;
    int stop_ = -1, states_in_ = -1;
};

std::string fixture(const char* name) { return std::string(TESMOR_FIXTURES) + "/" + name; }

// The stub with data behind it, as a self-extractor carries it.
bytes executable(const bytes& behind, std::size_t padding = 0) {
    bytes b = test::read_file(SFX_STUB);
    b.insert(b.end(), padding, 'x');
    b.insert(b.end(), behind.begin(), behind.end());
    return b;
}

// A fresh folder for one test, holding `tree` (read by the program) and `stage` (the churner's).
std::string fresh_dir(const std::string& name) {
    const std::string d = test::temp_dir() + "/" + name;
    fs::remove_all(d);
    fs::create_directories(d + "/tree");
    fs::create_directories(d + "/stage");
    return d;
}

// A command that ends a run hanging for a minute, which then fails with 124.
const std::string time_limit = "timeout 60 ";

// One JSON line of `tesmor --json`: a type (and the family the structures name) or an error, for one path.
const std::regex json_line(R"re(\{"path": "([^"\\]*)", (?:"type": "(?:[^"\\]|\\.)*", "extension": "(?:[^"\\]|\\.)*", "credit": "(?:[^"\\]|\\.)*", "mime": "[a-z0-9.+/-]*", "confidence": (?:null|"low"|"medium"|"high"), "family": (?:null|"[a-z0-9-]*"), "version": (?:null|"(?:[^"\\]|\\.)*")|"error": "(cannot open|cannot read)")\})re");

TEST(ScanUnderChurn, EveryNameGetsOneLineAndNothingIsWritten) {
    const std::string dir = fresh_dir("scan");
    std::vector<bytes> seeds;
    for (const char* f : {"zip.zip", "numbers.txt.gz", "numbers.txt.bz2", "gnu.tar", "archive.7z", "newc.cpio", "lib.a"})
        if (fs::exists(fixture(f))) seeds.push_back(test::read_file(fixture(f)));
    ASSERT_GE(seeds.size(), 3u) << "fixtures missing";
    // Executables, whose first 200 KiB are read whole: the archive inside the window and beyond it.
    seeds.push_back(executable(seeds[0]));
    seeds.push_back(executable(seeds[0], 240 * 1024));

    // Eight folders of 100 churned files each (enough that some are deleted between the listing
    // and the reading), a third of them deleted now and then, and a witness the churner never touches.
    std::vector<churned> files;
    std::vector<std::string> stable, witnesses;
    for (int d = 0; d < 8; ++d) {
        const std::string sub = dir + "/tree/d" + std::to_string(d);
        fs::create_directories(sub);
        for (int i = 0; i < 100; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/c%02d", i);
            files.push_back({sub + name, i % 3 == 0});
            if (i % 3 != 0) stable.push_back(sub + name);
        }
        witnesses.push_back(test::write_file("scan/tree/d" + std::to_string(d) + "/w.zip", seeds[0]));
    }

    std::vector<std::string> known = witnesses;
    for (const churned& f : files) known.push_back(f.path);
    std::sort(known.begin(), known.end());

    churner c(files, seeds, dir + "/stage", 2463534242u);
    ASSERT_TRUE(c.running());
    for (int round = 0; round < 8; ++round) {
        const test::run_result r = test::run_cli({"--json", "--recursive", "--jobs", "4", dir + "/tree"}, "", time_limit);
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(r.code == 0 || r.code == 1) << "exit " << r.code << "\n" << r.err;
        EXPECT_EQ(r.err, "");
        bool any_error = false;
        std::string previous;
        std::vector<std::string> seen;
        for (const std::string& line : test::lines(r.out)) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, json_line)) << line;
            // Names of the tree, in name order: every name once, and no line of two files.
            EXPECT_TRUE(std::binary_search(known.begin(), known.end(), m[1].str())) << line;
            EXPECT_LT(previous, m[1].str()) << line;
            previous = m[1].str();
            seen.push_back(previous);
            any_error |= m[2].matched;
            if (previous.ends_with("/w.zip")) {
                EXPECT_NE(line.find("\"type\": \"ZIP\""), std::string::npos) << line;
            }
        }
        EXPECT_EQ(r.code, any_error ? 1 : 0);
        for (const std::string& name : stable)
            EXPECT_TRUE(std::binary_search(seen.begin(), seen.end(), name)) << name << " never named";
        for (const std::string& name : witnesses)
            EXPECT_TRUE(std::binary_search(seen.begin(), seen.end(), name)) << name << " never named";
    }
    ASSERT_TRUE(c.stop());

    // Every file holds what the churner left in it, and the tree holds nothing else.
    std::size_t present = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!c.states()[i].exists) {
            EXPECT_FALSE(fs::exists(files[i].path)) << files[i].path;
            continue;
        }
        ++present;
        EXPECT_TRUE(test::read_file(files[i].path) == c.expected(i)) << files[i].path << " changed";
    }
    for (const std::string& w : witnesses) EXPECT_TRUE(test::read_file(w) == seeds[0]) << w << " changed";
    std::size_t entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir + "/tree")) entries += e.is_regular_file();
    EXPECT_EQ(entries, present + witnesses.size());
    fs::remove_all(dir);
}

TEST(EntropyUnderChurn, ErrorLineOrCleanResult) {
    const std::string dir = fresh_dir("entropy");
    bytes noise(4 << 20);
    std::uint32_t x = 88172645u;
    for (unsigned char& b : noise) x ^= x << 13, x ^= x >> 17, x ^= x << 5, b = static_cast<unsigned char>(x);
    const std::string file = dir + "/tree/measured";
    churner c({{file, true}}, {noise, bytes(1 << 20, 'a')}, dir + "/stage", 77u);
    ASSERT_TRUE(c.running());

    const std::regex text(R"(Length: (\d+) bytes \(\d+ bits\)\nEntropy: \d\.\d{4} \((not )?packed\)\n)");
    const std::regex blocks(R"(Length: \d+ bytes \(\d+ bits\)\nEntropy: \d\.\d{4} \((not )?packed\)\n(\d+ \d\.\d{4}\n)+)");
    const std::regex json(R"(\{"path": "[^"]*", "length": \d+, "entropy": [0-9.e+-]+, "packed": (true|false), "percent": \d+\}\n)");
    std::vector<std::string> errors;
    for (const char* e : {"Cannot open file", "Empty file", "Cannot map file"})
        errors.push_back(std::string("tesmor: ") + e + " `" + file + "'\n");
    for (int round = 0; round < 18; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::string> args{"entropy", file};
        const std::regex* clean = &text;
        if (round % 3 == 1) args.insert(args.begin() + 1, "--json"), clean = &json;
        if (round % 3 == 2) args.insert(args.begin() + 1, {"--blocks", "262144"}), clean = &blocks;
        const test::run_result r = test::run_cli(args, "", time_limit);
        if (r.code == 0) {
            EXPECT_TRUE(std::regex_match(r.out, *clean)) << r.out;
            EXPECT_EQ(r.err, "");
        } else {
            ASSERT_EQ(r.code, 1) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_NE(std::find(errors.begin(), errors.end(), r.err), errors.end()) << r.err;
        }
    }
    EXPECT_TRUE(c.stop());
    fs::remove_all(dir);
}

const char* const carve_failures[] = {"No archives found...", "Error: cannot open input file !",
                                      "Error: cannot read input file !", "Error: cannot write output file !"};

bool is_carve_failure(const std::string& line) {
    return std::find(std::begin(carve_failures), std::end(carve_failures), line) != std::end(carve_failures);
}

// Self-extractors to carve: the ZIP right behind the stub with 4 MiB of data after it (a long
// copy), and the ZIP behind 4 MiB of data (a long search).
std::vector<bytes> carve_seeds() {
    bytes zip = test::read_file(fixture("zip.zip"));
    bytes tail = zip;
    tail.insert(tail.end(), 4 << 20, 'x');
    return {executable(tail), executable(zip, 4 << 20)};
}

TEST(CarveUnderChurn, ErrorLineOrDone) {
    const std::string dir = fresh_dir("carve");
    fs::create_directories(dir + "/out");
    const std::string file = dir + "/tree/setup.exe";
    churner c({{file, true}}, carve_seeds(), dir + "/stage", 1234567u);
    ASSERT_TRUE(c.running());
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string out = dir + "/out/" + std::to_string(round) + ".zip";
        const test::run_result r = test::run_cli({"carve", "-o", out, file}, "", time_limit);
        const std::vector<std::string> log = test::lines(r.out);
        ASSERT_FALSE(log.empty()) << "exit " << r.code;
        EXPECT_EQ(r.err, "");
        if (r.code == 0) {
            EXPECT_EQ(log.back(), "Done.");
            EXPECT_TRUE(fs::exists(out));
        } else {
            ASSERT_EQ(r.code, 1);
            EXPECT_TRUE(is_carve_failure(log.back())) << log.back();
        }
        if (log.size() == 2) {
            EXPECT_TRUE(log[0].starts_with("Found ZIP archive at offset 0x")) << log[0];
        }
        EXPECT_LE(log.size(), 2u);
    }
    ASSERT_TRUE(c.stop());
    // The input holds what the churner left in it, and its folder nothing else.
    const bool exists = c.states()[0].exists;
    if (exists) {
        EXPECT_TRUE(test::read_file(file) == c.expected(0)) << file << " changed";
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/tree"), fs::directory_iterator()), exists ? 1 : 0);
    fs::remove_all(dir);
}

// A copy that fails half-way, here through a limit on the size of files the program may write
// (its signal ignored, so the write fails instead), must leave no output behind and an
// existing output file as it was; and so must every carve that fails under the churn.
TEST(CarveUnderChurn, FailedCopyLeavesNoOutput) {
    const std::string dir = fresh_dir("carve-fail");
    fs::create_directories(dir + "/out");
    const std::vector<bytes> seeds = carve_seeds();
    const std::string limited = "trap '' XFSZ; ulimit -f 2048; " + time_limit;   // 1 MiB in 512-byte blocks
    const bytes old_output(1000, 'o');
    const std::string kept = dir + "/out/kept.zip";
    // Checks the output folder, then removes what should not be there, so that each failure counts once.
    auto only_kept_left = [&] {
        for (const auto& e : fs::directory_iterator(dir + "/out"))
            if (e.path() != kept) {
                ADD_FAILURE() << "left behind: " << e.path().filename() << ", " << e.file_size() << " bytes";
                fs::remove(e.path());
            }
        EXPECT_TRUE(test::read_file(kept) == old_output) << "the existing output was changed";
    };

    // Without churn: the copy of 4 MiB fails at 1 MiB, to a new file and over an existing one.
    const std::string input = test::write_file("carve-fail/tree/setup.exe", seeds[0]);
    test::write_file("carve-fail/out/kept.zip", old_output);
    test::run_result r = test::run_cli({"carve", "-o", dir + "/out/new.zip", input}, "", limited);
    EXPECT_EQ(r.code, 1);
    const std::vector<std::string> log = test::lines(r.out);
    ASSERT_EQ(log.size(), 2u) << r.out;
    EXPECT_EQ(log[1], "Error: cannot write output file !");
    only_kept_left();
    r = test::run_cli({"carve", "-o", kept, input}, "", limited);
    EXPECT_EQ(r.code, 1);
    only_kept_left();

    // Under churn, the same of every failure, whatever its cause.
    fs::remove(input);
    churner c({{input, true}}, seeds, dir + "/stage", 42u);
    ASSERT_TRUE(c.running());
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test::write_file("carve-fail/out/kept.zip", old_output);
        r = test::run_cli({"carve", "-o", kept, input}, "", limited);
        if (r.code == 0) continue;
        ASSERT_EQ(r.code, 1);
        only_kept_left();
    }
    EXPECT_TRUE(c.stop());
    fs::remove_all(dir);
}

}  // namespace
