// The containers the walk reads itself, where libarchive reads none: installers, Microsoft's
// own formats, ZIP's older methods, ARJ. Each opens a range that can seek and gives its members
// in order, each member's data as a stream of pieces; formats.cpp lists them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/byte_source.h"

// A member as its container names it.
struct member_entry {
    std::string name;          // UTF-8, folders separated by '/', as the container gives it
    std::int64_t size = -1;    // its bytes, -1 when the container does not say
    bool encrypted = false;    // its data is encrypted: it is never read, nor guessed at
};

enum class step {
    ok,       // a member (next), or a piece of its data (read)
    end,      // no more members, or the member's data ends
    failed,   // this member's data cannot be read (a method not known, a damaged block); the next may be
    fatal,    // the container cannot be read past this point
};

class container_reader {
public:
    virtual ~container_reader() = default;
    // The next member into e.
    virtual step next(member_entry& e) = 0;
    // The next piece of the current member's data: *data stays valid until the next call.
    virtual step read(const unsigned char** data, std::size_t* n) = 0;
    // Whether passing over a member's data without reading it costs nothing (no solid stream
    // to decompress through).
    virtual bool skips_cheaply() const { return true; }
    // The file on disk that holds the current member's data, or null: a member that a library
    // opens only by name (an InstallShield cabinet, with the volumes beside it) is read there.
    virtual const char* member_path() { return nullptr; }

    // Why the last failed or fatal step failed: a few words, or empty.
    const std::string& reason() const { return why_; }
    // The data walked failed a read: no fault of the container.
    bool read_failed() const { return read_failed_; }

protected:
    step fail(step s, const char* why) {
        why_ = why;
        return s;
    }
    // A read of src, noting a failure of the source itself.
    long long read_at(const byte_source& src, std::uint64_t off, void* buf, std::size_t n) {
        const long long got = src.read_at(src.ctx, off, buf, n);
        if (got < 0) read_failed_ = true;
        return got;
    }
    bool read_exact(const byte_source& src, std::uint64_t off, void* buf, std::size_t n) {
        return read_at(src, off, buf, n) == static_cast<long long>(n);
    }
    // A read of the data walked failed that went some other way than read_at.
    void note_read_failure() { read_failed_ = true; }

private:
    std::string why_;
    bool read_failed_ = false;
};

// What a container may need beyond its bytes.
struct container_place {
    // The file on disk that holds exactly these bytes, or null: a format read by a library that
    // opens files by name (InstallShield's cabinets and the volumes beside them) reads it there.
    const char* path = nullptr;
    // The data's own name (its last path component; empty when it has none): what a format that
    // stores no name for its one member names it from (an SZDD file's "SETUP.EX_").
    std::string_view name;
    // The data starts where an executable's sections end: where a launcher keeps its files.
    bool after_sections = false;
    // Bytes a format may write into a private folder, for a library that reads or writes only
    // files: the walk's byte limit.
    std::uint64_t write_bound = UINT64_MAX;
};

enum class open_result {
    none,        // not this format (or a variant the walk leaves to libarchive)
    ok,          // *out is open, at its first member
    damaged,     // this format, but not even its directory can be read: why in reason
    read_error,  // the data walked failed a read
};

struct container_format {
    const char* name;
    // Whether data starting with head[0, n) may be one: such a member is held whole to be opened,
    // as it must be read with seeking.
    bool (*may_be)(const unsigned char* head, std::size_t n);
    open_result (*open)(const byte_source& src, const container_place& place, std::unique_ptr<container_reader>* out,
                        std::string* reason);
};

// Opens src with the first format that takes it (none: no format of ours does).
open_result open_container(const byte_source& src, const container_place& place, std::unique_ptr<container_reader>* out,
                           std::string* reason);

// Whether a member whose data starts with head[0, n) may be a container of ours.
bool may_be_container(const unsigned char* head, std::size_t n);
