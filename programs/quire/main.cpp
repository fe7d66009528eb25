// quire: a whole tree of Markdown documents to HTML pages in one process,
// on all cores.  The main thread walks the sources into a job list while
// the workers take jobs from it and make one page each.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "common/reproducible.hpp"
#include "convert.hpp"
#include "jobs.hpp"
#include "report.hpp"
#include "settings.hpp"
#include "walk.hpp"

namespace quire {

namespace {

// The allocator keeps what the documents free for the next ones instead
// of giving it back to the system and asking for it again: a document's
// storage regions and input chunk lie around glibc's thresholds, where each
// document would cost an mmap and munmap or a heap shrink and regrowth,
// and the fresh page faults that follow; worse, each mmap, munmap or heap
// growth locks the whole address space, stalling every other thread's page
// faults (on 15 threads, most of the time the workers slept).  The largest
// documents still get memory of their own, returned when they are done.
void keep_freed_memory() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 << 20); // also stops the threshold moving
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 16 << 20); // a thread's heap is made writable at once
#endif
}

// Once every job is taken, what the workers free goes back to the system
// as they let go of it, all of them at once: kept, it would all be torn
// down by the process's exit on one thread (about 60 MB and 8 ms on 15
// threads, most of each worker's heap being the largest document's).
void return_freed_memory() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_TOP_PAD, 0);
        mallopt(M_TRIM_THRESHOLD, 0);
    });
#endif
}

// ThreadSanitizer models descriptors for the whole process: in tables of
// their own, threads reusing each other's numbers would look to it like
// races on one file, so under it the workers share the one table.
#if defined(__SANITIZE_THREAD__)
constexpr bool TABLES_OF_THEIR_OWN = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool TABLES_OF_THEIR_OWN = false;
#else
constexpr bool TABLES_OF_THEIR_OWN = true;
#endif
#else
constexpr bool TABLES_OF_THEIR_OWN = true;
#endif

// Descriptors a worker keeps for its folders, at most: enough for the
// folders whose jobs the walk hands out in turn, sources and pages apart.
constexpr std::size_t MAX_FOLDERS_HELD = 256;

unsigned cores_available() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

int run(int argc, char** argv) {
    Settings settings;
    if (int status = parse_command_line(argc, argv, settings); status >= 0)
        return status;
    unsigned threads = settings.threads ? settings.threads : cores_available();
    keep_freed_memory();
    // Folders held open by the workers take at most a quarter of the
    // descriptors the process may have.
    rlim_t descriptors = 1024;
    if (struct rlimit files; getrlimit(RLIMIT_NOFILE, &files) == 0)
        descriptors = files.rlim_cur;
    const std::size_t folders_held = std::min<rlim_t>(descriptors / 4, MAX_FOLDERS_HELD);

    Plan plan(settings);
    // With SOURCE_DATE_EPOCH set, every page is the same on every run and
    // equal to the single-file programs' page.
    plan.seed = varnel::epoch_from_environment("quire");
    plan.threads = threads;
    // One tally per worker, the last for the walker.
    Report report(threads + 1, !settings.quiet && isatty(STDERR_FILENO));
    if (!prepare_plan(plan, report)) {
        report.finish(true);
        return 1;
    }

    JobList jobs;
    // This thread walks and then converts with the others: N threads
    // convert once the walk is done, N - 1 while it goes on, so that it
    // never takes a core from a worker.  On one thread the walk goes on
    // beside the worker, so that a list read from a pipe is converted as
    // it comes.
    const bool walker_converts = threads > 1;
    const unsigned others = walker_converts ? threads - 1 : 1;
    std::vector<std::thread> workers;
    workers.reserve(others);
    auto work = [&plan, &report, &jobs, threads, folders_held](unsigned i) {
        // Opening and closing files in a descriptor table that all threads
        // share takes one lock for all of them; with a table of its own,
        // the worker's files are its own affair.  (Where the system
        // refuses, the workers share the one table and its room for
        // folders.)
        const bool own_table = TABLES_OF_THEIR_OWN && ::unshare(CLONE_FILES) == 0;
        Converter converter(plan, report, report.tally(i), own_table ? folders_held : folders_held / threads);
        JobList::Cursor at = jobs.start();
        while (const Job* job = jobs.take(at))
            converter.run(*job);
        return_freed_memory();
    };
    // The other workers are started by a thread of their own while this
    // one walks: starting each takes the system a tenth of a millisecond
    // or more, which the first jobs would otherwise wait for.  If not all
    // can be started, those that are do the run.
    std::thread starter;
    auto start_workers = [&workers, &work, others] {
        try {
            for (unsigned i = 0; i < others; ++i)
                workers.emplace_back(work, i);
        } catch (const std::system_error&) {
        }
    };
    // However the walk ends, the workers finish the jobs found and stop.
    struct Joiner {
        JobList& jobs;
        std::thread& starter;
        std::vector<std::thread>& workers;
        ~Joiner() {
            jobs.close();
            if (starter.joinable())
                starter.join();
            for (std::thread& worker : workers)
                worker.join();
        }
    };
    {
        Joiner joiner{jobs, starter, workers};
        try {
            starter = std::thread(start_workers);
        } catch (const std::system_error&) {
            start_workers();
        }
        walk_sources(plan, jobs, report, report.tally(threads));
        if (walker_converts) {
            work(others);
        } else {
            if (starter.joinable())
                starter.join();
            if (workers.empty()) // none could be started
                work(0);
        }
    }

    report.finish(settings.quiet);
    return report.totals().failed ? 1 : 0;
}

// The signals that end a run, where they are not ignored, are taken by a
// thread of their own, which lets the pages being written finish or go
// (their temporary files removed) and then ends the process by the same
// signal; a second one ends it at once.  When the run ends first, the
// thread is woken with one of them, finds the run over and ends, and is
// joined: nothing of it outlives the run.
class Interrupts {
  public:
    Interrupts() {
        sigemptyset(&signals_);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction now {};
            if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) {
                sigaddset(&signals_, sig);
                wake_ = sig;
            }
        }
        if (!wake_)
            return;
        // Before any other thread is made: they all keep them blocked.
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        try {
            taker_ = std::thread([this] { take(); });
        } catch (const std::system_error&) {
            pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
        }
    }
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;
    ~Interrupts() {
        if (!taker_.joinable())
            return;
        // Woken only while still waiting: a taker that has unblocked the
        // signals to handle one would be ended by the wake itself.
        int waiting = WAITING;
        if (state_.compare_exchange_strong(waiting, OVER))
            pthread_kill(taker_.native_handle(), wake_);
        taker_.join();
    }

  private:
    void take() {
        int sig = 0;
        int waiting = WAITING;
        if (sigwait(&signals_, &sig) != 0 || !state_.compare_exchange_strong(waiting, TAKEN))
            return;
        pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
        stop_making_pages();
        std::signal(sig, SIG_DFL);
        raise(sig);
        _exit(128 + sig);
    }

    sigset_t signals_;
    int wake_ = 0; // one of the signals, 0 for none
    enum { WAITING, OVER, TAKEN };
    std::atomic<int> state_{WAITING}; // the run over first, or a signal taken first
    std::thread taker_;
};

} // namespace

} // namespace quire

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // A page over the file size limit is a failed write of that page: the
    // run goes on, and its temporary file is removed, instead of the
    // signal ending the process and leaving the file behind.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        quire::Interrupts interrupts;
        return quire::run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("quire: out of memory\n", stderr);
        return 1;
    } catch (const std::exception& e) { // no thread could be started, say
        std::fprintf(stderr, "quire: %s\n", e.what());
        return 1;
    }
}
