// What quire tells its user: one message per failure, the progress bar
// (only when standard error is a terminal) and the summary line.  Each
// thread counts into a tally of its own, read by the bar and the summary,
// so converting a page never waits for another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quire {

struct alignas(64) Tally {
    // Written by the owning thread only, read by any.
    std::atomic<std::uint64_t> pages{0};
    std::atomic<std::uint64_t> bytes{0}; // source bytes of the pages written
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> skipped{0};

    static void bump(std::atomic<std::uint64_t>& n, std::uint64_t by = 1) {
        n.store(n.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
    }
};

struct Totals {
    std::uint64_t pages = 0, bytes = 0, failed = 0, skipped = 0;
    std::uint64_t done() const { return pages + failed + skipped; }
};

// The system's text for an errno value (safe on any thread).
std::string error_text(int err);

class Report {
  public:
    // `tallies` counters (one per worker, then the walker's); the bar is
    // drawn when `bar` is set.
    Report(unsigned tallies, bool bar);
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    ~Report();

    Tally& tally(unsigned i) { return tallies_[i]; }

    // "quire: PATH: REASON" on standard error, clear of the bar (the
    // caller counts the failure in its tally, if it is one).
    void message(const std::string& path, const std::string& reason);

    // The walker's count of jobs found so far, for the bar.
    void set_found(std::uint64_t n) { found_.store(n, std::memory_order_relaxed); }
    void walk_done() { walking_.store(false, std::memory_order_relaxed); }

    Totals totals() const;
    // Removes the bar; then, unless quiet, writes the summary line.
    void finish(bool quiet);

  private:
    void draw_loop();
    void draw(); // with lock_ held

    std::unique_ptr<Tally[]> tallies_;
    unsigned count_;
    std::chrono::steady_clock::time_point start_;
    std::atomic<std::uint64_t> found_{0};
    std::atomic<bool> walking_{true};

    std::mutex lock_; // standard error
    std::condition_variable stop_signal_;
    bool stopping_ = false;
    bool bar_ = false;
    bool bar_drawn_ = false;
    std::thread drawer_;
};

} // namespace quire
