// quire's list of pages to make: the walker appends jobs while the workers
// take them, each job exactly once and in the order found, without a lock.
// A worker that catches up with the walker sleeps on the published count.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quire {

struct Job {
    std::string source; // the file to read
    std::string page;   // the page to write
};

class JobList {
    static constexpr std::size_t CHUNK = 1024;
    struct Chunk {
        Job jobs[CHUNK];
        std::atomic<Chunk*> next{nullptr};
    };
    // The published count of jobs, with CLOSED set once no more will come.
    static constexpr std::uint64_t CLOSED = std::uint64_t(1) << 63;

  public:
    // Where one worker stands in the list; its claims only move forward.
    struct Cursor {
        Chunk* chunk;
        std::size_t base; // index of chunk->jobs[0]
    };

    JobList() : head_(new Chunk), tail_(head_) {}
    JobList(const JobList&) = delete;
    JobList& operator=(const JobList&) = delete;
    ~JobList() {
        while (head_) {
            Chunk* next = head_->next.load(std::memory_order_relaxed);
            delete head_;
            head_ = next;
        }
    }

    // Walker side (one thread).  The job returned by `add` is filled in,
    // then handed to the workers by `publish`.
    Job& add() {
        if (count_ - tail_base_ == CHUNK) {
            Chunk* chunk = new Chunk;
            tail_->next.store(chunk, std::memory_order_relaxed);
            tail_ = chunk;
            tail_base_ = count_;
        }
        return tail_->jobs[count_ - tail_base_];
    }
    void publish() {
        ++count_;
        published_.store(count_, std::memory_order_release);
        published_.notify_all();
    }
    void close() {
        published_.store(count_ | CLOSED, std::memory_order_release);
        published_.notify_all();
    }
    std::size_t count() const { return count_; } // walker side

    Cursor start() { return Cursor{head_, 0}; }

    // Worker side: the next job nobody has taken, or null once the list is
    // closed and every job taken.  The job is the taker's from then on.
    Job* take(Cursor& at) {
        std::uint64_t index = claimed_.fetch_add(1, std::memory_order_relaxed);
        std::uint64_t state = published_.load(std::memory_order_acquire);
        while ((state & ~CLOSED) <= index) {
            if (state & CLOSED)
                return nullptr;
            published_.wait(state, std::memory_order_acquire);
            state = published_.load(std::memory_order_acquire);
        }
        while (index >= at.base + CHUNK) {
            at.chunk = at.chunk->next.load(std::memory_order_relaxed);
            at.base += CHUNK;
        }
        return &at.chunk->jobs[index - at.base];
    }

  private:
    Chunk* head_;
    Chunk* tail_;               // walker side
    std::size_t tail_base_ = 0; // walker side: index of tail_->jobs[0]
    std::size_t count_ = 0;     // walker side
    alignas(64) std::atomic<std::uint64_t> published_{0};
    alignas(64) std::atomic<std::uint64_t> claimed_{0};
};

} // namespace quire
