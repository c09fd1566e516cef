// What a container of ours holds, read through its reader as the walk reads it, and what a peer
// tool extracts into a folder, both as names and bytes, for comparing the two.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/containers/container.h"
#include "tests/support.h"

namespace test {

struct read_member {
    std::string name;
    std::int64_t size;   // as the container gives it
    bool encrypted;
    bool failed;         // its data could not be read
    bytes data;
};

struct read_container {
    open_result opened;
    std::string reason;
    std::vector<read_member> members;
    bool damaged = false;   // the reader stopped at a fatal step
};

// Opens the file at path with our containers (name: the name it is opened under) and reads
// every member's data to its end. from: where the container starts, where an executable's
// sections end (the walk's overlay range), or 0 for the file on disk as a whole.
read_container read_all(const std::string& path, const std::string& name = "", std::uint64_t from = 0);

// Every file under dir, by its path relative to dir ('/' between folders).
std::map<std::string, bytes> files_under(const std::string& dir);

// What 7-Zip extracted from the fixture root/name when the fixtures were made (their scripts
// run it, a Linux program, into root/extracted/7z/name), by name.
std::map<std::string, bytes> seven_zip(const std::string& root, const std::string& name);

// Every member, by name, each expected read whole and at the size its container gives.
std::map<std::string, bytes> whole_members(const read_container& c);

// What the walk reports inside the file at path, from the starts it finds there (an SFX's
// archive, a PE overlay, the whole file), one line a record: a member's route ("range>"
// for a located range, then each name and '>'), an error as "error:" and its container's.
std::vector<std::string> walk_routes(const std::string& path);

}  // namespace test
