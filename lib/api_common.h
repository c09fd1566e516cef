// What the C API's files share (tesmor.cpp, and tesmor_inside.cpp, the walk's calls, apart so
// that a program that links the static library and never walks carries none of the walk's
// libraries): the checks of callers' records, a call's guard, and the options of the one
// examination of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/file.h"
#include "engine/analyzers/analyze.h"
#include "engine/examine.h"
#include "engine/identify.h"
#include "engine/user_tables.h"
#include "tesmor/tesmor.h"

struct tesmor_signatures {
    user_tables tables;
};

// The bytes of a record up to its field `last`, that included: the size of the record's version
// that ended with that field, which callers built against that header or a later one give.
#define SIZE_THROUGH(record, last) (offsetof(record, last) + sizeof(record::last))

namespace api {

// Runs one call's work and turns whatever it throws into a code, so that no exception crosses
// into a caller of the C API.
template <class Work>
int guarded(const Work& work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return TESMOR_E_NOMEM;
    } catch (...) {
        return TESMOR_E_INTERNAL;
    }
}

// Whether the caller's record has room for its first version.
template <class Record>
bool room(const Record* r, std::size_t first) { return r && r->size >= first; }

// Fills the caller's record from full with what fits in its size; fields it has beyond this
// library's record are left as they were.
template <class Record>
void put(Record* out, const Record& full) {
    const std::size_t n = out->size < sizeof(Record) ? out->size : sizeof(Record);
    std::memcpy(reinterpret_cast<char*>(out) + sizeof(std::size_t), reinterpret_cast<const char*>(&full) + sizeof(std::size_t),
                n - sizeof(std::size_t));
}

// The first version of a match, and one with room for its confidence.
constexpr std::size_t match_first = SIZE_THROUGH(tesmor_match, offset);
constexpr std::size_t match_with_confidence = SIZE_THROUGH(tesmor_match, confidence);

// Opens the file at the UTF-8 path, hands it to use and closes it again: use's result, or why
// the file could not be opened.
template <class Use>
int with_file(const char* path, const Use& use) {
    sys_file f;
    if (int e = file_open(path, path_text::utf8, &f)) return e;
    const int e = use(f);
    file_close(f);
    return e;
}

// The caller's options with every field it did not give as 0.
inline tesmor_options read_options(const tesmor_options* given) {
    tesmor_options o{};
    if (given) std::memcpy(&o, given, given->size < sizeof o ? given->size : sizeof o);
    return o;
}

// Whether the options hold their first version and their work buffer, if any, is large enough.
bool options_ok(const tesmor_options* given, const tesmor_options& o);

// The caller's options as the examination takes them, for the file and, in a walk, its members.
examine_options examine_options_of(const tesmor_options& o);

// Whether the caller reads an answer's level: only such a caller (or one that sets a minimum,
// which the examination sees in its options) pays for the reads that confirm it.
inline bool wants_level(const tesmor_match* out) { return out->size >= match_with_confidence; }

// The engine's records in the public form.
void to_public(const detail_result& r, tesmor_detail* out);
void to_public(const id_match& m, confidence level, tesmor_match* out);

struct caller_reader {
    tesmor_read_fn read;
    void* ctx;
};

// The caller's reader may return more than it was asked for; that is an error too.
long long read_caller(void* ctx, std::uint64_t offset, void* buf, std::size_t n);

}  // namespace api
