// Writing out what the walk reads (tesmor extract): each member into a file below one folder,
// under a name made safe from the names its containers give, each written through a temporary
// file and put in place only once whole; a container the walk opens becomes a folder.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/file.h"
#include "core/inside.h"

// The path a member's route gives below the folder: its entries' and streams' names, each
// split at '/' and '\', parts that are empty, "." or ".." dropped (so no name climbs out, nor
// starts at the root or a drive), and each part made one that every system takes: control
// characters, <>:"|?* and bytes that are no UTF-8 as '_', trailing dots and spaces as '_', names Windows keeps for its
// devices (CON, NUL, COM1, ...; with any extension) with a '_' before, at most 255 bytes.
// Located ranges ("sfx@0x...") are no part of it. "data" when nothing is left.
std::string safe_path(std::span<const inside_step> route);

// The walk's output into a folder opened already.
class folder_output final : public member_output {
public:
    folder_output(const out_folder& folder, bool replace) : folder_(folder), replace_(replace) {}

    void* begin(std::span<const inside_step> route) override;
    void write(void* member, const unsigned char* data, std::size_t n) override;
    void opened(void* member) override;
    write_status end(void* member, bool complete, const char** path, int* error) override;

private:
    // A member being written; a container's members are written while it is still read, so
    // several are open at once, one a level.
    struct member {
        std::string path;                           // below the folder
        write_status status = write_status::none;   // kept or failed, when known before the end
        int error = 0;
        bool open = false;                          // file is being written
        bool folder_there = false;                  // a folder has its name: only its members can be written
        out_file file{};
    };

    void fail(member& m, int error);

    const out_folder& folder_;
    bool replace_;
    std::string last_path_;   // what end() said last, valid until its next call
};
