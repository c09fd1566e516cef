// PyInstaller's one-file programs: the bootloader, then the archive, which ends with a cookie
// ("MEI\014\013\012\013\016", the archive's length, where its table of contents is and how
// long, the Python version, and from PyInstaller 2.1 the Python library's name). Fields are
// big-endian. A signed Windows program keeps its certificate after the cookie.
#include "analyzer.h"
#include "magic.h"

extern constinit const family_info pyinstaller_family{
    10, "pyinstaller", "PyInstaller one-file program", nullptr, nullptr};

namespace {

using sigdb::sig;

constexpr sig_entry cookie_magic = magic::row(sig<"MEI\014\013\012\013\016">);
constexpr sig_index cookie_index = make_index({&cookie_magic, 1});
constexpr std::size_t old_cookie = 24, cookie = 88, library_name = 64;
constexpr std::size_t search_size = 8192;

bool analyze_pyinstaller(const subject& s, detail_result* out) {
    if (!s.pe && !s.elf) return false;
    const std::uint64_t end = data_end(s);
    const std::size_t n = end < search_size ? static_cast<std::size_t>(end) : search_size;
    unsigned char* buf = s.work->out;
    if (!s.r.read(end - n, buf, n)) return false;
    const long long at = magic::search(cookie_index, cookie_magic.length, buf, n, nullptr);
    if (at < 0) return false;
    const std::size_t room = n - static_cast<std::size_t>(at);
    const std::size_t size = room >= cookie ? cookie : old_cookie;
    if (room < size) return false;
    const unsigned char* c = buf + at;
    const std::uint64_t cookie_end = end - n + static_cast<std::uint64_t>(at) + size;
    const std::uint64_t package = be32(c + 8), toc = be32(c + 12), toc_len = be32(c + 16), python = be32(c + 20);
    if (package < size || package > cookie_end || toc > package - size || toc_len > package - size - toc) return false;
    if (python < 20 || python > 999) return false;

    name_family(out, pyinstaller_family);
    char v[8];
    const unsigned major = python >= 100 ? static_cast<unsigned>(python / 100) : static_cast<unsigned>(python / 10);
    const unsigned minor = python >= 100 ? static_cast<unsigned>(python % 100) : static_cast<unsigned>(python % 10);
    std::size_t k = 0;
    v[k++] = static_cast<char>('0' + major);
    v[k++] = '.';
    if (minor >= 10) v[k++] = static_cast<char>('0' + minor / 10);
    v[k++] = static_cast<char>('0' + minor % 10);
    add_fact(out, "python", v, k);
    if (size == cookie) {
        const char* lib = reinterpret_cast<const char*>(c + 24);
        std::size_t len = 0;
        while (len < library_name && lib[len]) ++len;
        add_fact(out, "library", lib, len);
    }
    set_payload(out, cookie_end - package, static_cast<std::int64_t>(package));
    return true;
}

constexpr const family_info* families[] = {&pyinstaller_family};
constexpr analyzer analyzers[] = {
    {container::mz, 16 * KiB, false, analyze_pyinstaller},   // the cookie near the end
    {container::elf, 16 * KiB, false, analyze_pyinstaller},
};

}  // namespace

extern constinit const analyzer_set pyinstaller_analyzers{families, analyzers};
