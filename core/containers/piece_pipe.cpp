// The producer's thread and the hand-over of pieces between it and the walk.
#include "core/containers/piece_pipe.h"

#include <system_error>

bool piece_pipe::start(std::function<bool()> produce) {
    stop();
    std::lock_guard<std::mutex> g(lock_);
    offered_ = taken_ = finished_ = succeeded_ = stopping_ = false;
    try {
        thread_ = std::thread([this, produce = std::move(produce)] {
            bool ok = false;
            try {
                ok = produce();
            } catch (...) {
                ok = false;   // what went wrong is a failed member, reported by the consumer
            }
            std::lock_guard<std::mutex> g(lock_);
            finished_ = true;
            succeeded_ = ok && !stopping_;
            changed_.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool piece_pipe::push(const void* p, std::size_t n) {
    if (n == 0) return true;
    std::unique_lock<std::mutex> g(lock_);
    if (stopping_) return false;
    piece_ = static_cast<const unsigned char*>(p);
    length_ = n;
    offered_ = true;
    changed_.notify_all();
    // Taken, then given back by the consumer's next pull (or its stop): the bytes are used.
    changed_.wait(g, [&] { return stopping_ || (!offered_ && !taken_); });
    return !stopping_;
}

step piece_pipe::pull(const unsigned char** p, std::size_t* n) {
    std::unique_lock<std::mutex> g(lock_);
    if (taken_) {
        taken_ = false;
        changed_.notify_all();
    }
    changed_.wait(g, [&] { return offered_ || finished_; });
    if (offered_) {
        offered_ = false;
        taken_ = true;
        *p = piece_;
        *n = length_;
        return step::ok;
    }
    return succeeded_ ? step::end : step::failed;
}

void piece_pipe::stop() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}
