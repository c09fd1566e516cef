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

#include "engine/analyzers/detail.h"
#include "engine/byte_source.h"
#include "engine/examine.h"
#include "engine/formats/confidence.h"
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

// What became of a member the walk writes out (inside_options::output).
enum class write_status : unsigned char {
    none,     // the walk writes nothing
    written,  // its bytes are in a file of their own
    kept,     // a file of its name was there already, and stays
    folder,   // it is a container the walk opened: a folder of its name holds its members
    cut,      // a limit ended the walk inside it: nothing of it is left
    failed,   // it could not be written (write_error), or its data was not read (encrypted)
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
    // member: its answer and how well its bytes as the walk holds them confirm it; the unknown
    // result, at level none, when confirmed less well than the examination's least confidence
    id_match match;
    confidence level;
    // member, when options.detail: what built it, from its bytes as the walk holds them (a
    // member of unknown size has no family); else null. Valid during the sink's call only.
    const detail_result* detail;
    inside_limit limit;
    inside_error error;
    const char* reason;    // error: libarchive's own words, or null
    // member, when the walk writes members out: what became of it, where (relative to the
    // output's folder, '/' between folders), and why it failed (TESMOR_E_*).
    write_status written;
    const char* written_path;
    int write_error;
};

// Receives each record; false stops the walk (no limit record follows).
using inside_sink = bool (*)(void* ctx, const inside_record& r);

// Receives every member's bytes as the walk reads them, to write them out. The walk calls it
// on one thread; a member's handle lives from begin to end.
class member_output {
public:
    virtual ~member_output() = default;
    // A member starts, at route: its handle, or null when nothing of it is to be written (what
    // end() then says comes from begin).
    virtual void* begin(std::span<const inside_step> route) = 0;
    virtual void write(void* member, const unsigned char* data, std::size_t n) = 0;
    // The member turned out to be a container the walk opens: its bytes are not written, a
    // folder takes its name.
    virtual void opened(void* member) = 0;
    // The member ended; complete: all its bytes came. Says what became of it, with its path
    // relative to the output's folder and, when it failed, a TESMOR_E_* code.
    virtual write_status end(void* member, bool complete, const char** path, int* error) = 0;
};

struct inside_options {
    unsigned depth = 1;             // levels of members to give, 1 to inside_depth_cap
    unsigned max_depth = 0;         // a level past which no container is opened (a limit); 0: depth
    std::uint64_t max_members = 100000;          // member records per walk
    std::uint64_t max_bytes = std::uint64_t{4} << 30;   // bytes read out of members and streams, all levels
    // Members that must be read with seeking (7-Zip, ZIP's central directory, the archive inside an
    // executable) are held in memory to be opened, at most this many bytes at once in all levels.
    std::size_t spill = std::size_t{64} << 20;
    unsigned threads = 0;           // readers a large ZIP file's members may be shared among; 0: one per processor
    // How each member is examined, as the file walked was: with examine.detail, each member's
    // detail too.
    examine_options examine;
    // The file on disk the walk starts from, or null: what a library that opens files by name
    // reads (InstallShield's cabinets, with the volumes beside them).
    const char* path = nullptr;
    // Not null: every member's bytes go there as they are read (tesmor extract). Each member
    // is then read to its end, and its record waits for that, to say what became of it.
    member_output* output = nullptr;
};

enum class inside_result { ok, unavailable, read_error, stopped, no_memory };

// Whether containers can be opened at all: libarchive is there (a walk may still find that
// memory ran out for loading it).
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
