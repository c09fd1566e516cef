// A library that writes what it decompresses (libmspack's write callback) feeding the walk,
// which pulls: the library runs on a thread of its own and waits at each piece until the walk
// has used it, so the two never run at once and nothing is copied.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

#include "core/containers/container.h"

class piece_pipe {
public:
    piece_pipe() = default;
    piece_pipe(const piece_pipe&) = delete;
    piece_pipe& operator=(const piece_pipe&) = delete;
    ~piece_pipe() { stop(); }

    // Runs produce (true when it wrote everything) on its own thread; false when no thread could start.
    bool start(std::function<bool()> produce);

    // The producer's side: hands [p, p + n) over and waits until it is used; false once the
    // consumer has stopped, which the producer takes as a failed write.
    bool push(const void* p, std::size_t n);

    // The consumer's side: the next piece, valid until the next call; end once the producer
    // has written everything, failed when it gave up.
    step pull(const unsigned char** p, std::size_t* n);

    // Ends the producer's work (its next push fails) and waits for its thread.
    void stop();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::thread thread_;
    const unsigned char* piece_ = nullptr;
    std::size_t length_ = 0;
    bool offered_ = false;    // a piece waits for the consumer
    bool taken_ = false;      // the consumer holds the piece offered last
    bool finished_ = false;   // the producer returned
    bool succeeded_ = false;
    bool stopping_ = false;
};
