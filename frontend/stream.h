// A stream that cannot seek (standard input, a pipe, a Python file object), read once from start
// to end and identified as a whole file from only the bytes identification may ask for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tesmor/tesmor.h"

// A new, empty file in the temporary folder, open for writing and reading back; null when none
// can be made. The caller removes path when done.
std::FILE* create_temporary(std::string& path);

class stream_source {
public:
    // Without TESMOR_DEEP only the head window and the last 64 KiB are kept, whatever the
    // stream's length; the deep search may look anywhere, so with it the bytes past the head go
    // to a temporary file.
    explicit stream_source(unsigned flags);
    ~stream_source();
    stream_source(const stream_source&) = delete;
    stream_source& operator=(const stream_source&) = delete;

    // Takes the next n bytes of the stream; false when the temporary file cannot be written.
    bool add(const void* data, std::size_t n);
    // Identifies the bytes taken so far as a file of that size, with the options' extra set,
    // minimum confidence and detail (their flags are those the source was made with); a
    // tesmor_identify_* result. The bytes between the head and the tail, which identification
    // never asks for, read as the end of the data: an answer whose check looks there is
    // confirmed only as far as the bytes kept allow, and the detail tells only what the
    // structures kept show.
    int identify(tesmor_options options, tesmor_match* out);

private:
    static long long read_at(void* ctx, std::uint64_t offset, void* buf, std::size_t n);

    unsigned flags_;
    std::uint64_t size_ = 0;
    std::vector<unsigned char> head_;   // the stream's first bytes, up to the SFX window
    std::vector<unsigned char> tail_;   // the last bytes past the head, up to a tail row's reach
    std::FILE* spool_ = nullptr;        // with the deep search: every byte past the head
    std::string spool_path_;
};
