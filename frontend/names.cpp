// Name lists, the recursive walk, and the stream of names they make.
#include "names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <unistd.h>
#endif

namespace {

// What the list has ready, up to n bytes, so that names written into a pipe are taken as they
// come instead of once a whole chunk is there. 0 at the end, or on an error, which ends it too.
std::size_t read_some(std::FILE* f, char* buf, std::size_t n) {
#ifdef _WIN32
    const int got = _read(_fileno(f), buf, static_cast<unsigned>(n));
#else
    ssize_t got;
    do got = read(fileno(f), buf, n);
    while (got < 0 && errno == EINTR);
#endif
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// A found name as the files are opened: on Windows through the ANSI code page, where a name
// the code page cannot hold has no spelling at all (path::string() would give UTF-8).
bool native_name(const std::filesystem::path& p, std::string& out) {
#ifdef _WIN32
    const std::wstring& w = p.native();
    if (w.empty()) return out.clear(), true;
    const bool utf8 = GetACP() == CP_UTF8;   // which takes neither flag nor default-character report
    BOOL lossy = FALSE;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int wide = static_cast<int>(w.size());
    const int n = WideCharToMultiByte(CP_ACP, flags, w.data(), wide, nullptr, 0, nullptr, utf8 ? nullptr : &lossy);
    if (n <= 0 || lossy) return false;
    out.assign(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, flags, w.data(), wide, out.data(), n, nullptr, nullptr);
    return true;
#else
    out = p.string();
    return true;
#endif
}

}  // namespace

path_kind kind_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return path_kind::missing;
    if (S_ISDIR(st.st_mode)) return path_kind::directory;
    if (S_ISREG(st.st_mode)) return path_kind::regular;
    return path_kind::other;
}

bool name_list::open(const std::string& list, char separator) {
    file_ = list == "-" ? stdin : std::fopen(list.c_str(), "rb");
    separator_ = separator;
    return file_ != nullptr;
}

name_list::~name_list() {
    if (file_ && file_ != stdin) std::fclose(file_);
}

bool name_list::next(std::string& name) {
    name.clear();
    while (file_) {
        if (at_ == end_) {
            end_ = read_some(file_, chunk_, sizeof chunk_);
            at_ = 0;
            if (end_ == 0) {
                if (file_ != stdin) std::fclose(file_);
                file_ = nullptr;
                break;
            }
        }
        const char* p = chunk_ + at_;
        const char* sep = static_cast<const char*>(std::memchr(p, separator_, end_ - at_));
        name.append(p, sep ? sep : chunk_ + end_);
        at_ = sep ? static_cast<std::size_t>(sep - chunk_) + 1 : end_;
        if (!sep) continue;   // the name goes on in the next chunk
        if (separator_ == '\n' && name.ends_with('\r')) name.pop_back();
        if (!name.empty()) return true;
    }
    return !name.empty();   // the last name, with no separator after it
}

tree_walk::tree_walk(const std::string& dir) { enter(dir); }

void tree_walk::enter(const std::filesystem::path& dir) {
    level l{dir, {}};
#ifdef _WIN32
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        // Symbolic links to directories are not followed, so no loop is possible.
        const kind what = it->is_symlink(e) && it->is_directory(e) ? kind::skipped
                          : it->is_directory(e)                     ? kind::folder
                                                                    : kind::file;
        l.entries.push_back({it->path().filename(), what});
    }
    const bool failed = static_cast<bool>(ec);
#else
    // Through readdir: libstdc++'s directory iterator makes each entry's path in functions that
    // may not throw, so memory running out there would end the program where here it throws.
    DIR* d = opendir(dir.c_str());
    bool failed = d == nullptr;
    if (d) {
        const std::unique_ptr<DIR, int (*)(DIR*)> closer(d, closedir);
        errno = 0;
        while (const dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                struct stat st;
                unsigned char type = e->d_type;
                if (type == DT_UNKNOWN && fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
                // Symbolic links to directories are not followed, so no loop is possible.
                const kind what = type == DT_DIR ? kind::folder
                                  : type == DT_LNK && fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)
                                      ? kind::skipped
                                      : kind::file;
                l.entries.push_back({e->d_name, what});
            }
            errno = 0;
        }
        failed = errno != 0;
    }
#endif
    if (failed) {
        pending_ = named{dir.string() + ": cannot read directory", true};
        return;
    }
    std::sort(l.entries.begin(), l.entries.end(), [](const entry& a, const entry& b) { return a.name < b.name; });
    stack_.push_back(std::move(l));
}

bool tree_walk::next(named& out) {
    for (;;) {
        if (pending_) {
            out = std::move(*pending_);
            pending_.reset();
            return true;
        }
        if (stack_.empty()) return false;
        level& top = stack_.back();
        if (top.next == top.entries.size()) {
            stack_.pop_back();
            continue;
        }
        const entry& e = top.entries[top.next++];
        if (e.what == kind::skipped) continue;
        const std::filesystem::path path = top.dir / e.name;
        std::string name;
        if (!native_name(path, name)) {
            out = {path.string() + ": cannot be named in the system's code page", true};
            return true;
        }
        if (e.what == kind::folder) {
            enter(path);   // top is not used past this point: the stack may grow
            continue;
        }
        out = {std::move(name), false};
        return true;
    }
}

name_stream::name_stream(std::vector<std::string> given, bool recursive) : given_(std::move(given)), recursive_(recursive) {}

bool name_stream::add_list(const std::string& list, char separator) {
    auto l = std::make_unique<name_list>();
    if (!l->open(list, separator)) return false;
    lists_.push_back(std::move(l));
    return true;
}

bool name_stream::next_given(std::string& name) {
    if (given_at_ < given_.size()) {
        name = std::move(given_[given_at_++]);
        return true;
    }
    for (; list_at_ < lists_.size(); lists_[list_at_++].reset())
        if (lists_[list_at_]->next(name)) return true;
    return false;
}

bool name_stream::next(named& out) {
    for (;;) {
        if (walk_) {
            if (walk_->next(out)) return true;
            walk_.reset();
        }
        std::string name;
        if (!next_given(name)) return false;
        if (recursive_ && name != "-" && kind_of(name) == path_kind::directory) {
            walk_.emplace(name);
            continue;
        }
        out = {std::move(name), false};
        return true;
    }
}
