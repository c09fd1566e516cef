// Buffers and decoders kept from one use to the next, shared by the threads under a lock.
// Not thread_local: MinGW frees a thread's emulated TLS before the destructors of its
// thread_local objects run, so a spare released at a thread's exit was read from freed memory.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>

template <class T, std::size_t N>
class spare_pool {
public:
    // Never destroyed: a thread still walking while the program exits finds it whole.
    static spare_pool& shared() {
        static spare_pool* const pool = new spare_pool;
        return *pool;
    }

    // The spare given last that fits, or T{} when none does. Those that do not fit are let go:
    // what wants another kind (a dictionary of another size) would not take them, and the
    // memory they hold may be what the new one needs.
    template <class Fits>
    T take(Fits fits) {
        std::lock_guard<std::mutex> held(lock_);
        std::size_t found = count_;
        for (std::size_t i = count_; i-- > 0;)
            if (fits(items_[i])) {
                found = i;
                break;
            }
        T t{};
        if (found < count_) t = std::move(items_[found]);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < count_; ++i) {
            if (i != found && fits(items_[i])) {
                if (kept != i) items_[kept] = std::move(items_[i]);
                ++kept;
            }
            if (i >= kept) items_[i] = T{};
        }
        count_ = kept;
        return t;
    }
    T take() {
        return take([](const T&) { return true; });
    }

    // Kept while there is room; otherwise left to its owner, which lets it go.
    void give(T& t) {
        std::lock_guard<std::mutex> held(lock_);
        if (count_ < N) items_[count_++] = std::move(t);
    }

private:
    spare_pool() = default;
    std::mutex lock_;
    T items_[N]{};
    std::size_t count_ = 0;
};
