// The walk inside containers: every member of the archives and compressed streams libarchive
// reads, in archive order, each identified from its stream as a file is, nested containers
// opened in turn, within limits that stop bombs. Returns records; the front ends word them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/byte_source.h"
#include "engine/formats/confidence.h"
#include "engine/analyzers/detail.h"
#include "engine/identify.h"

inline constexpr unsigned inside_depth_cap = 16;

// Where a container starts inside the data walked: the data itself, or a range Tesmor locates.
enum class start_kind : unsigned char {
    whole,     // the data from its first byte
    sfx,       // the archive an SFX answer points at
    overlay,   // the data after a PE executable's sections
    payload,   // an installer's data, as its analyzer reports it
};

struct inside_start {
    start_kind kind;
    std::uint64_t offset;
    std::int64_t size;   // -1: to the end
};

// One step of a member's route from the file walked.
struct inside_step {
    enum kind_t : unsigned char {
        range,    // a start other than whole: kind and offset say which
        entry,    // a member of an archive, by the name the archive gives it
        stream,   // the data a compressed stream holds, named as its decompressor names it
    } kind;
    start_kind start;      // range
    std::uint64_t offset;  // range
    std::string name;      // entry, stream: bytes as stored (UTF-8 when the archive says so)
};

enum class inside_limit : unsigned char { none, members, bytes, depth };

enum class inside_error : unsigned char {
    none,
    damaged,     // the container could not be read past this point
    encrypted,   // the container's own directory is encrypted: no member can be named
    unreadable,  // this member's data could not be read (a method libarchive lacks, ...)
    too_large,   // the container must be read with seeking and is larger than the spill bound
    read,        // reading the file walked failed
};

// What the walk reports, in order: a member (or a located range, at depth 0) with its answer,
// or the end of a container's reading (error) or of the whole walk (limit).
enum class inside_kind : unsigned char { member, error, limit };

struct inside_record {
    inside_kind kind;
    std::span<const inside_step> route;   // member: its own route; error: the container's; limit: where it stopped
    unsigned depth;        // member: 0 for a located range, 1 for the file's members, ...; else the level cut off
    std::int64_t size;     // member: bytes, -1 when not known (a stream passed over)
    bool encrypted;        // member: its data is encrypted; match is then the unknown result, never a guess
    id_match match;        // member
    confidence level;      // member: how well its bytes as the walk holds them confirm match
    // member, when options.detail: what built it, from its bytes as the walk holds them (a
    // member of unknown size has no family); else null. Valid during the sink's call only.
    const detail_result* detail;
    inside_limit limit;
    inside_error error;
    const char* reason;    // error: libarchive's own words, or null
};

// Receives each record; false stops the walk (no limit record follows).
using inside_sink = bool (*)(void* ctx, const inside_record& r);

struct inside_options {
    unsigned depth = 1;             // levels of members to give, 1 to inside_depth_cap
    unsigned max_depth = 0;         // a level past which no container is opened (a limit); 0: depth
    std::uint64_t max_members = 100000;          // member records per walk
    std::uint64_t max_bytes = std::uint64_t{4} << 30;   // bytes read out of members and streams, all levels
    // Members that must be read with seeking (7-Zip, ZIP's central directory, the archive inside an
    // executable) are held in memory to be opened, at most this many bytes at once in all levels.
    std::size_t spill = std::size_t{64} << 20;
    unsigned threads = 0;           // readers a large ZIP file's members may be shared among; 0: one per processor
    unsigned flags = 0;             // identification flags for members (id_force_sfx)
    bool detail = false;            // each member's detail too
    const user_tables* extra = nullptr;
    // The file on disk the walk starts from, or null: what a library that opens files by name
    // reads (InstallShield's cabinets, with the volumes beside them).
    const char* path = nullptr;
};

enum class inside_result { ok, unavailable, read_error, stopped, no_memory };

// Whether containers can be opened at all: libarchive is there.
bool inside_available();

// Where containers may start in data of `size` bytes whose own answer is `answer`, in the order
// tried: the archive an SFX answer points at, the PE overlay (when it starts elsewhere), the
// data itself, and the installer's data its analysis located (payload, when not null and
// starting elsewhere). read_error when the data cannot be read.
inside_result inside_starts(const byte_source& src, const id_match& answer, const detail_result* payload,
                            std::vector<inside_start>& out);

// Walks the first of starts that opens as a container, and every container inside it up to
// options.depth levels. name: the data's own name (its last path component), from which a
// compressed stream's content is named. Records go to sink as they are known; a member that
// is a container comes before its members.
inside_result walk_inside(const byte_source& src, std::string_view name, std::span<const inside_start> starts,
                          const inside_options& options, inside_sink sink, void* ctx);

// The name a decompressor gives the content of a stream named `name` (".tgz" -> ".tar",
// ".gz" dropped, ...); "data" when the name has no such suffix.
std::string stream_content_name(std::string_view name);
