// quire's messages, progress bar and summary line.
#include "report.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quire {

namespace {

constexpr auto REFRESH = std::chrono::milliseconds(100);

// "1:05" or "12 s"
std::string clock_text(double seconds) {
    char text[32];
    // Fractions of a second are cut from the longer form: 65.9 gives 65 / 60 = 1 and 65 % 60 = 5,
    // so "1:05". Minutes run on past 59, so 3700 gives "61:40".
    if (seconds < 60)
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", static_cast<long>(seconds) / 60,
                      static_cast<long>(seconds) % 60);
    return text;
}

int terminal_width() {
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

} // namespace

std::string error_text(int err) {
    char room[128];
    // The GNU form returns the text, which need not be in `room`.
    return strerror_r(err, room, sizeof room);
}

Report::Report(unsigned tallies, bool bar)
    : tallies_(new Tally[tallies]), count_(tallies), start_(std::chrono::steady_clock::now()), bar_(bar) {
    // Started in the body, once all members are constructed, since draw_loop uses them at once.
    if (bar_)
        drawer_ = std::thread([this] { draw_loop(); });
}

Report::~Report() {
    // After finish() the thread is already joined and nothing is left to do; on other ways out,
    // destroying it unjoined would terminate the process.
    if (drawer_.joinable()) {
        {
            // Setting the flag under the lock keeps the drawer from missing it between its test
            // and its sleep. The lock must be free again before the join, as the drawer needs it
            // to wake.
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        stop_signal_.notify_all();
        drawer_.join();
    }
}

void Report::message(const std::string& path, const std::string& reason) {
    std::lock_guard<std::mutex> hold(lock_);
    if (bar_drawn_) {
        std::fputs("\r\033[K", stderr);
        bar_drawn_ = false;
    }
    std::fprintf(stderr, "quire: %s: %s\n", path.c_str(), reason.c_str());
}

// Each counter is loaded on its own, so while workers run the sums are only roughly of one moment;
// they are exact once the workers are joined.
Totals Report::totals() const {
    Totals sum;
    for (unsigned i = 0; i < count_; ++i) {
        const Tally& t = tallies_[i];
        sum.pages += t.pages.load(std::memory_order_relaxed);
        sum.bytes += t.bytes.load(std::memory_order_relaxed);
        sum.failed += t.failed.load(std::memory_order_relaxed);
        sum.skipped += t.skipped.load(std::memory_order_relaxed);
    }
    return sum;
}

void Report::draw_loop() {
    std::unique_lock<std::mutex> hold(lock_);
    // A timeout gives false and draws; the stop flag gives true and ends the loop. The lock is
    // released during the wait but held through draw(), so a message never lands inside a bar.
    while (!stop_signal_.wait_for(hold, REFRESH, [this] { return stopping_; }))
        draw();
}

// "quire: [=======         ] 4521/17520 pages  37.7 MB  41200/s  3 s left"
void Report::draw() {
    Totals now = totals();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Jobs found, and what the walker could not make a job of (the last tally).
    std::uint64_t found =
        found_.load(std::memory_order_relaxed) + tallies_[count_ - 1].failed.load(std::memory_order_relaxed);
    bool walking = walking_.load(std::memory_order_relaxed);
    std::uint64_t done = now.done();
    // The counters are read at different moments. Without this, found - done could wrap below zero
    // and the bar be overfilled.
    if (found < done)
        found = done;
    double rate = elapsed > 0 ? done / elapsed : 0;

    char figures[160];
    int n = std::snprintf(figures, sizeof figures, " %llu/%llu%s pages  %.1f MB  %.0f/s",
                          static_cast<unsigned long long>(done), static_cast<unsigned long long>(found),
                          walking ? "+" : "", now.bytes / 1e6, rate);
    std::string tail(figures, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (rate > 0 && !walking)
        tail += "  " + clock_text((found - done) / rate) + " left";

    // The bar keeps its length while the figures after it grow.
    constexpr int FIGURES = 52;
    int width = terminal_width() - 1; // the last column would wrap on some terminals
    // On 80 columns: 79 - 10 - 52 = 17 cells. Below 73 columns fewer than 10 remain, and the bar
    // is left out.
    int bar = std::min(30, width - static_cast<int>(sizeof "quire: [] " - 1) - FIGURES);
    std::string line = "quire: ";
    if (bar >= 10) {
        // With 17 cells, 4521 of 17520 gives 4.39, so 4 filled and 13 blank.
        int filled = found ? static_cast<int>(static_cast<double>(done) / found * bar) : 0;
        line += '[';
        line.append(filled, '=');
        line.append(bar - filled, ' ');
        line += ']';
    }
    line += tail;
    // A line that wrapped could not be wiped by a carriage return, which reaches only the last
    // row.
    if (static_cast<int>(line.size()) > width && width > 0)
        line.resize(width);
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    bar_drawn_ = true;
}

void Report::finish(bool quiet) {
    // The drawer is joined before the bar is wiped, so it cannot draw another one after the
    // summary.
    if (drawer_.joinable()) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        stop_signal_.notify_all();
        drawer_.join();
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (bar_drawn_) {
        std::fputs("\r\033[K", stderr);
        bar_drawn_ = false;
    }
    if (quiet)
        return;
    Totals sum = totals();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(stderr, "quire: %llu pages, %.1f MB in %.2f s (%llu failed, %llu skipped)\n",
                 static_cast<unsigned long long>(sum.pages), sum.bytes / 1e6, elapsed,
                 static_cast<unsigned long long>(sum.failed), static_cast<unsigned long long>(sum.skipped));
}

} // namespace quire
