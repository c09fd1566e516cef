// Filling a family's command with the paths of one file, quoted for the Windows command line.
#include "command_line.h"

#include <cstring>

namespace {

// Appends to a fixed buffer, remembering when something did not fit.
struct writer {
    char* out;
    std::size_t size;
    std::size_t used = 0;
    bool fits = true;

    void put(char c) {
        if (used + 1 < size) out[used++] = c;
        else fits = false;
    }
    void put(const char* s) {
        while (*s) put(*s++);
    }
    bool finish() {
        if (size == 0) return false;
        out[used < size ? used : size - 1] = '\0';
        return fits;
    }
};

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

// The path for the placeholder that starts at p, with its length, or null.
const char* placeholder(const char* word_start, const char* p, const command_paths& paths, std::size_t* length) {
    if (p > word_start && is_capital(p[-1])) return nullptr;
    const struct {
        const char* word;
        const char* path;
    } names[] = {{"FILE", paths.file}, {"DIR", paths.dir}, {"NAME", paths.name}};
    for (const auto& n : names) {
        const std::size_t k = std::strlen(n.word);
        if (std::strncmp(p, n.word, k) == 0 && !is_capital(p[k])) {
            *length = k;
            return n.path;
        }
    }
    return nullptr;
}

bool has_placeholder(const char* begin, const char* end, const command_paths& paths) {
    std::size_t k = 0;
    for (const char* p = begin; p < end; ++p)
        if (placeholder(begin, p, paths, &k)) return true;
    return false;
}

void put_word(writer& w, const char* begin, const char* end, const command_paths& paths) {
    if (!has_placeholder(begin, end, paths)) {
        for (const char* p = begin; p < end; ++p) w.put(*p);
        return;
    }
    w.put('"');
    for (const char* p = begin; p < end;) {
        std::size_t k = 0;
        if (const char* path = placeholder(begin, p, paths, &k)) {
            w.put(path);
            p += k;
        } else {
            w.put(*p == '/' ? '\\' : *p);
            ++p;
        }
    }
    w.put('"');
}

void put_command(writer& w, const char* pattern, const command_paths& paths) {
    for (const char* p = pattern; *p;) {
        if (*p == ' ') {
            w.put(*p++);
            continue;
        }
        const char* end = p;
        while (*end && *end != ' ') ++end;
        put_word(w, p, end, paths);
        p = end;
    }
}

}  // namespace

const char* file_name_of(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    return name;
}

bool unpack_folder(const char* path, char* out, std::size_t size) {
    const char* name = file_name_of(path);
    const char* dot = std::strrchr(name, '.');
    writer w{out, size};
    // A leading dot (".profile") starts the name, not an extension.
    const char* end = dot && dot > name ? dot : nullptr;
    for (const char* p = path; *p && p != end; ++p) w.put(*p);
    if (!end) w.put("_files");
    return w.finish();
}

bool fill_command(const char* pattern, const command_paths& paths, char* out, std::size_t size) {
    writer w{out, size};
    put_command(w, pattern, paths);
    return w.finish();
}

bool silent_command(const char* pattern, const command_paths& paths, char* out, std::size_t size) {
    writer w{out, size};
    if (!has_placeholder(pattern, pattern + std::strlen(pattern), paths)) {
        w.put('"');
        w.put(paths.file);
        w.put("\" ");
    }
    put_command(w, pattern, paths);
    return w.finish();
}
