// Names made safe, and members written through temporary files into the output's folder.
#include "core/extract.h"

#include <cstring>
#include <memory>

#include "tesmor/tesmor_errors.h"

namespace {

constexpr std::size_t part_most = 255;   // bytes of one name, as most file systems take

// Names Windows gives to devices, whatever their extension: "nul.txt" is the device too.
constexpr const char* device_names[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
                                        "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool is_device_name(const std::string& part) {
    const std::string stem = part.substr(0, part.find('.'));
    for (const char* d : device_names) {
        if (stem.size() != std::strlen(d)) continue;
        bool same = true;
        for (std::size_t i = 0; i < stem.size() && same; ++i) same = (stem[i] & ~0x20) == d[i];
        if (same) return true;
    }
    return false;
}

// The length of the UTF-8 character at p[0, n), or 0 when its bytes are not one.
std::size_t utf8_length(const unsigned char* p, std::size_t n) {
    const std::size_t len = p[0] < 0x80 ? 1 : (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : (p[0] & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || len > n || (len == 2 && p[0] < 0xC2)) return 0;
    for (std::size_t i = 1; i < len; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return len;
}

// One part of a name, made safe; empty when it is to be dropped. Bytes that are no UTF-8 (a
// name an archive stores in another code page) become '_' too: every system takes the rest.
std::string safe_part(std::string part) {
    if (part.empty() || part == "." || part == "..") return {};
    for (std::size_t i = 0; i < part.size();) {
        const auto* u = reinterpret_cast<const unsigned char*>(part.data());
        const std::size_t len = utf8_length(u + i, part.size() - i);
        if (len == 0 || u[i] < 0x20 || u[i] == 0x7F || std::strchr("<>:\"|?*", part[i])) {
            part[i] = '_';
            ++i;
        } else {
            i += len;
        }
    }
    if (part.size() > part_most) {
        std::size_t n = part_most;
        while (n > 0 && (static_cast<unsigned char>(part[n]) & 0xC0) == 0x80) --n;   // not inside a UTF-8 character
        part.resize(n);
    }
    if (part.back() == '.' || part.back() == ' ') part.back() = '_';
    if (is_device_name(part)) part = "_" + part;
    return part;
}

}  // namespace

std::string safe_path(std::span<const inside_step> route) {
    std::string out;
    for (const inside_step& s : route) {
        if (s.kind == inside_step::range) continue;
        std::size_t from = 0;
        while (from <= s.name.size()) {
            std::size_t to = s.name.find_first_of("/\\", from);
            if (to == std::string::npos) to = s.name.size();
            const std::string part = safe_part(s.name.substr(from, to - from));
            if (!part.empty()) {
                if (!out.empty()) out += '/';
                out += part;
            }
            from = to + 1;
        }
    }
    return out.empty() ? "data" : out;
}

void* folder_output::begin(std::span<const inside_step> route) {
    auto m = std::make_unique<member>();
    m->path = safe_path(route);
    switch (out_entry_at(folder_, m->path.c_str())) {
    case out_entry::missing: break;
    case out_entry::file:
        if (!replace_) m->status = write_status::kept;
        break;
    case out_entry::folder:
        // A folder of its name (its members, written before): never replaced, but it takes its
        // members again if the walk opens it.
        m->folder_there = true;
        break;
    case out_entry::other:   // a link or a device: never replaced, nor followed
        fail(*m, TESMOR_E_CREATE);
        break;
    }
    return m.release();
}

void folder_output::fail(member& m, int error) {
    if (m.open) out_file_discard(m.file);
    m.open = false;
    m.status = write_status::failed;
    m.error = error;
}

void folder_output::write(void* p, const unsigned char* data, std::size_t n) {
    member& m = *static_cast<member*>(p);
    if (m.status != write_status::none || m.folder_there) return;
    if (!m.open) {
        const std::size_t slash = m.path.rfind('/');
        const std::string where = slash == std::string::npos ? "" : m.path.substr(0, slash);
        if (int e = out_make_folders(folder_, where.c_str()); e != TESMOR_OK) return fail(m, e);
        if (int e = out_file_create(folder_, where.c_str(), &m.file); e != TESMOR_OK) return fail(m, e);
        m.open = true;
    }
    if (!out_file_write(m.file, data, n)) fail(m, TESMOR_E_WRITE);
}

void folder_output::opened(void* p) {
    member& m = *static_cast<member*>(p);
    if (m.open) out_file_discard(m.file);
    m.open = false;
    // Its members are written below a folder of its name, which may be there already.
    m.status = write_status::folder;
    if (int e = out_make_folders(folder_, m.path.c_str()); e != TESMOR_OK) {
        m.status = write_status::failed;
        m.error = e;
    }
}

write_status folder_output::end(void* p, bool complete, const char** path, int* error) {
    std::unique_ptr<member> m(static_cast<member*>(p));
    if (m->status == write_status::none && m->folder_there) {
        m->status = write_status::failed;
        m->error = TESMOR_E_CREATE;
    } else if (m->status == write_status::none && !complete) {
        if (m->open) out_file_discard(m->file);
        m->status = write_status::cut;
    } else if (m->status == write_status::none) {
        if (!m->open) write(m.get(), nullptr, 0);   // an empty member: an empty file
        if (m->status == write_status::none) {
            const std::size_t slash = m->path.rfind('/');
            bool kept = false;
            if (int e = out_file_commit(m->file, m->path.c_str() + (slash == std::string::npos ? 0 : slash + 1), replace_, &kept);
                e != TESMOR_OK) {
                m->status = write_status::failed;
                m->error = e;
            } else {
                m->status = kept ? write_status::kept : write_status::written;
            }
            m->open = false;
        }
    }
    last_path_ = m->path;
    *path = last_path_.c_str();
    *error = m->error;
    return m->status;
}
