// Reading a container of ours to its end, and the files a peer tool writes.
#include "tests/containers/members.h"

#include <filesystem>

#include "core/file.h"
#include "tesmor/tesmor.h"

namespace fs = std::filesystem;

namespace test {

read_container read_all(const std::string& path, const std::string& name) {
    read_container out{};
    sys_file f;
    if (file_open(path.c_str(), path_text::utf8, &f) != TESMOR_OK) {
        out.opened = open_result::read_error;
        return out;
    }
    const std::string own = name.empty() ? fs::path(path).filename().string() : name;
    const container_place place{path.c_str(), own};
    std::unique_ptr<container_reader> c;
    out.opened = open_container(file_source(f), place, &c, &out.reason);
    if (out.opened == open_result::ok) {
        member_entry e;
        for (step s; (s = c->next(e)) != step::end;) {
            if (s != step::ok) {
                out.damaged = true;
                out.reason = c->reason();
                break;
            }
            read_member m{e.name, e.size, e.encrypted, false, {}};
            const unsigned char* p = nullptr;
            std::size_t n = 0;
            step r = step::end;
            while (!e.encrypted && (r = c->read(&p, &n)) == step::ok) m.data.insert(m.data.end(), p, p + n);
            m.failed = r == step::failed || r == step::fatal;
            out.members.push_back(std::move(m));
            if (r == step::fatal) {
                out.damaged = true;
                out.reason = c->reason();
                break;
            }
        }
    }
    file_close(f);
    return out;
}

std::map<std::string, bytes> files_under(const std::string& dir) {
    std::map<std::string, bytes> out;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).generic_string()] = read_file(e.path().string());
    return out;
}

}  // namespace test
