// What the containers that unpack their members themselves share (ZIP's older methods, ARJ):
// each member's packed bytes a range of the data, pulled by a decoder a piece at a time, its
// size and CRC-32 checked at its end; and the names of DOS archivers, in its OEM code page.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "core/containers/container.h"
#include "engine/formats/unpack.h"

// Code page 437's text as UTF-8.
std::string oem_to_utf8(const unsigned char* p, std::size_t n);

class packed_container : public container_reader {
public:
    explicit packed_container(const byte_source& src) : src_(src) {}

    step read(const unsigned char** data, std::size_t* n) override;

protected:
    // The packed bytes of the member being read: [off, off + n) of the data.
    byte_feed feed(std::uint64_t off, std::uint64_t n);
    // The member just named is read by d, makes `size` bytes (-1: as many as d makes) whose
    // CRC-32 is crc; then_fail: why it fails once they are made (a file that goes on in
    // another volume), or null.
    void start(std::unique_ptr<decoder> d, std::int64_t size, std::uint32_t crc, const char* then_fail = nullptr);
    // The member just named cannot be read: why.
    void refuse(const char* why);
    // Passes the member just named over, unread.
    void pass() { start(nullptr, -1, 0); }
    // src_ read through this container, so that a failed read of the data is noted as such.
    byte_source watched() { return {this, src_.size, watched_read}; }
    // A window for the member's decoder, the largest any needs, and its size.
    unsigned char* window() { return window_.get(); }
    static constexpr std::size_t window_size = 65536;

    byte_source src_;

private:
    static constexpr std::size_t feed_piece = 16384;
    static long long pull(void* ctx, const unsigned char** p);
    static long long watched_read(void* ctx, std::uint64_t off, void* buf, std::size_t n);

    std::unique_ptr<unsigned char[]> window_ = std::make_unique<unsigned char[]>(window_size);
    std::unique_ptr<unsigned char[]> piece_ = std::make_unique<unsigned char[]>(feed_piece);
    std::uint64_t at_ = 0, left_ = 0;   // of the feed
    std::unique_ptr<decoder> decoder_;
    const char* refused_ = nullptr;
    const char* then_fail_ = nullptr;
    std::int64_t size_ = -1;
    std::uint32_t crc_ = 0, made_crc_ = 0;
    std::uint64_t made_ = 0;
};

// A stored member: its packed bytes as they are, `size` of them.
class stored_decoder final : public decoder {
public:
    stored_decoder(byte_feed in, std::uint64_t size) : in_(in), left_(size) {}
    unpack_status next(const unsigned char** p, std::size_t* n) override;

private:
    byte_feed in_;
    std::uint64_t left_;
};
