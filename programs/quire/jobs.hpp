// quire's list of pages to make: the walker appends jobs while the workers
// take them, each job exactly once and in the order found, without a lock.
// A worker that catches up with the walker sleeps on the published count.
// The list owns the jobs' paths, kept together in large blocks until the
// end of the run: a path costs the walker no allocation of its own and a
// worker no free into the walker's heap.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace quire {

struct Job {
    const char* source = nullptr; // the file to read
    const char* page = nullptr;   // the page to write
    // The folders they are in, numbered from 1 as the walk meets them (0:
    // named by the whole path): each worker opens a folder once and names
    // the files of its jobs relative to it.
    std::uint32_t source_folder = 0;
    std::uint32_t page_folder = 0;
    // No file had the page's name in its folder when the walk looked: the
    // page is made without looking for one again.
    bool page_absent = false;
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

    // Walker side (one thread).  `keep` copies a path into the list, with
    // a terminating NUL, where it stays until the list goes; jobs added,
    // with paths kept, are handed to the workers by the next `publish`, so
    // workers that wait are woken once for a batch.
    const char* keep(std::string_view text) {
        std::size_t need = text.size() + 1;
        if (need > text_left_) {
            std::size_t size = need > TEXT_BLOCK ? need : TEXT_BLOCK;
            texts_.emplace_back(new char[size]);
            text_at_ = texts_.back().get();
            text_left_ = size;
        }
        char* copy = text_at_;
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
        text_at_ += need;
        text_left_ -= need;
        return copy;
    }

    void add(const Job& found) {
        if (count_ - tail_base_ == CHUNK) {
            Chunk* chunk = new Chunk;
            tail_->next.store(chunk, std::memory_order_relaxed);
            tail_ = chunk;
            tail_base_ = count_;
        }
        tail_->jobs[count_ - tail_base_] = found;
        ++count_;
    }
    void publish() {
        if (published_.load(std::memory_order_relaxed) == count_)
            return;
        published_.store(count_, std::memory_order_release);
        published_.notify_all();
    }
    void close() {
        published_.store(count_ | CLOSED, std::memory_order_release);
        published_.notify_all();
    }
    std::size_t count() const { return count_; } // walker side
    // Walker side: whether every job published is taken (workers may wait).
    bool idle() const {
        return claimed_.load(std::memory_order_relaxed) >= published_.load(std::memory_order_relaxed);
    }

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
    static constexpr std::size_t TEXT_BLOCK = std::size_t{64} * 1024;

    Chunk* head_;
    Chunk* tail_;                                // walker side
    std::size_t tail_base_ = 0;                  // walker side: index of tail_->jobs[0]
    std::size_t count_ = 0;                      // walker side
    std::vector<std::unique_ptr<char[]>> texts_; // walker side, but for the texts
    char* text_at_ = nullptr;
    std::size_t text_left_ = 0;
    alignas(64) std::atomic<std::uint64_t> published_{0};
    alignas(64) std::atomic<std::uint64_t> claimed_{0};
};

} // namespace quire
