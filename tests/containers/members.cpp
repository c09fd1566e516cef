// Reading a container of ours to its end, and the files a peer tool writes.
#include "tests/containers/members.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/file.h"
#include "core/inside.h"
#include "tesmor/tesmor.h"

namespace fs = std::filesystem;

namespace test {

namespace {

// Presents the part of an open file from a given offset on as a source of its own: with from at
// 1000, a read at 24 reads the file at 1024. It borrows the sys_file, which must stay open while
// the source is read.
struct range {
    const sys_file* f;
    std::uint64_t from;

    static long long read_at(void* ctx, std::uint64_t off, void* buf, std::size_t n) {
        const auto& r = *static_cast<const range*>(ctx);
        return file_read_at(*r.f, r.from + off, buf, n);
    }
};

}  // namespace

read_container read_all(const std::string& path, const std::string& name, std::uint64_t from) {
    read_container out{};
    sys_file f;
    if (file_open(path.c_str(), path_text::utf8, &f) != TESMOR_OK) {
        out.opened = open_result::read_error;
        return out;
    }
    // The name can differ from the one on disk: a damaged copy saved as damaged.hdr is opened as
    // data1.hdr.
    const std::string own = name.empty() ? fs::path(path).filename().string() : name;
    // For a range the path is null, because the file at that path starts with other bytes than the
    // container does.
    const container_place place{from ? nullptr : path.c_str(), own, from != 0};
    range r{&f, from};
    // from must lie within the file, since the length is what remains after it: 5000 bytes with
    // from at 1200 leave 3800.
    const byte_source src = from ? byte_source{&r, static_cast<std::int64_t>(f.size - from), range::read_at} : file_source(f);
    std::unique_ptr<container_reader> c;
    out.opened = open_container(src, place, &c, &out.reason);
    if (out.opened == open_result::ok) {
        member_entry e;
        // A step that is neither ok nor end stops the loop, and the members gathered so far are
        // kept.
        for (step s; (s = c->next(e)) != step::end;) {
            if (s != step::ok) {
                out.damaged = true;
                out.reason = c->reason();
                break;
            }
            read_member m{e.name, e.size, e.encrypted, false, {}};
            const unsigned char* p = nullptr;
            std::size_t n = 0;
            // Starting at end keeps an encrypted member, whose data is never asked for, from
            // counting as failed.
            step r = step::end;
            while (!e.encrypted && (r = c->read(&p, &n)) == step::ok) m.data.insert(m.data.end(), p, p + n);
            m.failed = r == step::failed || r == step::fatal;
            // Stored before the fatal check, so the member that broke the reader is still listed,
            // with the bytes it gave.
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
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        // Folders are passed over, so an empty one leaves no trace in the map.
        if (!e.is_regular_file()) continue;
        // Opened by the path itself: under Windows a name outside the code page is lost in a narrow one.
        std::ifstream f(e.path(), std::ios::binary);
        out[fs::relative(e.path(), dir).generic_string()] = bytes(std::istreambuf_iterator<char>(f), {});
    }
    return out;
}

std::map<std::string, bytes> seven_zip(const std::string& root, const std::string& name) {
    std::map<std::string, bytes> out = files_under(native_path(root + "/extracted/7z/" + name));
    EXPECT_FALSE(out.empty()) << name << ": 7-Zip's extraction was not made";
    return out;
}

// A member of unknown (negative) size fails the check here, and a later member of the same name
// replaces the earlier.
std::map<std::string, bytes> whole_members(const read_container& c) {
    std::map<std::string, bytes> out;
    for (const read_member& m : c.members) {
        EXPECT_FALSE(m.failed) << m.name;
        EXPECT_EQ(m.size, static_cast<std::int64_t>(m.data.size())) << m.name;
        out[m.name] = m.data;
    }
    return out;
}

namespace {

// A member a.txt in a located range gives "range>a.txt>", and an error there "error:range>a.txt>".
// Limit records are dropped, and the walk is told to go on after each record.
bool keep_route(void* ctx, const inside_record& r) {
    std::string route = r.kind == inside_kind::error ? "error:" : "";
    for (const inside_step& s : r.route) route += (s.kind == inside_step::range ? "range" : s.name) + ">";
    if (r.kind != inside_kind::limit) static_cast<std::vector<std::string>*>(ctx)->push_back(route);
    return true;
}

}  // namespace

std::vector<std::string> walk_routes(const std::string& path) {
    std::vector<std::string> routes;
    sys_file f;
    if (file_open(path.c_str(), path_text::utf8, &f) != TESMOR_OK) {
        ADD_FAILURE() << path;
        return routes;
    }
    const byte_source src = file_source(f);
    std::vector<unsigned char> work(sfx_window);
    id_match answer = unknown_match();
    std::vector<inside_start> starts;
    // The three calls feed each other: the identification decides the starts, and the walk sets
    // out from those. They are expectations, not assertions, so a failure still reaches
    // file_close.
    EXPECT_EQ(identify_source(src, 0, work.data(), &answer), id_result::ok) << path;
    EXPECT_EQ(inside_starts(src, answer, nullptr, starts), inside_result::ok) << path;
    EXPECT_EQ(walk_inside(src, "file", starts, inside_options{}, keep_route, &routes), inside_result::ok) << path;
    file_close(f);
    return routes;
}

}  // namespace test
