// The allocation wrappers behind alloc_faults.hpp.  The test program is
// linked with --wrap for malloc, calloc, realloc, aligned_alloc and free,
// so every call to
// them in the program's own objects (the static library's among them) comes
// here; operator new and delete are replaced for the whole program.  A
// fixed table, reset in constant time between runs, holds the blocks
// allocated since start; it never allocates itself.
#include "faults/alloc_faults.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <execinfo.h>

extern "C" {
// Makes chosen allocations fail and counts the blocks not yet freed. start() opens a run; from
// then on an allocating wrapper or operator new asks fail_now(), which numbers the attempt and
// decides its fate, then gets real memory and enters it in the table with note(). release() takes
// a block out again, and stop() ends the run and reports. All of this rests on one global state
// without locks, so a run must keep to one thread. Outside a run the wrappers just pass calls on.
void __sanitizer_print_stack_trace() __attribute__((weak));
void* __real_malloc(std::size_t n);
void* __real_calloc(std::size_t count, std::size_t n);
void* __real_realloc(void* p, std::size_t n);
void* __real_aligned_alloc(std::size_t align, std::size_t n);
void __real_free(void* p);
}

namespace varnel::testing::faults {
namespace {

// A power of two, so that masking with SLOTS - 1 wraps a probe round the table.
constexpr std::size_t SLOTS = std::size_t{1} << 16;
// Freed entries keep this mark instead of turning empty, so that a search goes on past them to
// blocks placed further along. Alignment rules out 1 as a block's address.
constexpr std::uintptr_t GONE = 1; // a tracked block that was freed

struct Slot {
    std::uintptr_t key;
    long number;
    unsigned generation; // the slot is empty unless this is the current one
};

struct State {
    bool active;
    Mode mode;
    long fail_at;
    long count;
    long failures;
    long outstanding;
    unsigned generation;
    Slot slots[SLOTS];
};
// Static and zeroed, so allocations made before main already find active false.
State state;

// Drops the low four address bits, which 16-byte alignment leaves zero, and takes the top 16 bits
// of the product, giving 0 to 65535.
std::size_t home(std::uintptr_t key) {
    return static_cast<std::size_t>(((key >> 4) * 0x9E3779B97F4A7C15u) >> 48) & (SLOTS - 1);
}

bool used(const Slot& s) { return s.generation == state.generation; }

// Takes the first empty or freed slot from home() on. With none left it aborts, as an unrecorded
// block would falsify the report.
void track(void* p) {
    if (!p)
        return;
    const auto key = reinterpret_cast<std::uintptr_t>(p);
    std::size_t i = home(key);
    for (std::size_t probes = 0; probes < SLOTS; ++probes, i = (i + 1) & (SLOTS - 1)) {
        Slot& s = state.slots[i];
        if (!used(s) || s.key == GONE) {
            s = Slot{key, state.count, state.generation};
            ++state.outstanding;
            return;
        }
    }
    std::fputs("alloc_faults: tracking table full\n", stderr);
    std::abort();
}

// True when `p` was tracked (it is no longer).
bool untrack(void* p) {
    if (!p)
        return false;
    const auto key = reinterpret_cast<std::uintptr_t>(p);
    std::size_t i = home(key);
    for (std::size_t probes = 0; probes < SLOTS; ++probes, i = (i + 1) & (SLOTS - 1)) {
        Slot& s = state.slots[i];
        // An empty slot ends the search: the block is not in the table, for instance because it
        // dates from before start().
        if (!used(s))
            return false;
        if (s.key == key) {
            s.key = GONE;
            --state.outstanding;
            return true;
        }
    }
    return false;
}

// VARNEL_FAULTS_TRACE=N prints where allocation N of every run is made.
long trace_at() {
    static const long at = [] {
        const char* s = std::getenv("VARNEL_FAULTS_TRACE");
        return s ? std::atol(s) : 0L;
    }();
    return at;
}

void print_trace() {
    // The weak symbol is null unless a sanitizer runtime is linked in. The fallback writes
    // straight to descriptor 2, since backtrace_symbols() would allocate its result.
    if (__sanitizer_print_stack_trace) {
        __sanitizer_print_stack_trace();
        return;
    }
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
}

// Counts one allocation attempt; true when it is to fail.
bool fail_now() {
    if (!state.active)
        return false;
    ++state.count;
    if (state.count == trace_at()) {
        std::fprintf(stderr, "alloc_faults: allocation %ld (failing %ld)\n", state.count, state.fail_at);
        print_trace();
    }
    // With fail_at 3, attempt 3 fails in either mode, and later ones only under FROM_NOW. With 0
    // nothing fails and attempts are just counted.
    const bool fail = state.fail_at > 0 && (state.count == state.fail_at ||
                                            (state.mode == Mode::FROM_NOW && state.count > state.fail_at));
    if (fail)
        ++state.failures;
    return fail;
}

void note(void* p) {
    if (state.active)
        track(p);
}

void* checked_new(std::size_t n) {
    if (fail_now())
        throw std::bad_alloc();
    // malloc(0) may return null, which operator new must not, so at least one byte is requested.
    void* p = __real_malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    note(p);
    return p;
}

void* nothrow_new(std::size_t n) noexcept {
    if (fail_now())
        return nullptr;
    void* p = __real_malloc(n ? n : 1);
    note(p);
    return p;
}

void* aligned_new(std::size_t n, std::align_val_t align, bool nothrow) {
    if (fail_now()) {
        if (nothrow)
            return nullptr;
        throw std::bad_alloc();
    }
    void* p = nullptr;
    // posix_memalign is not among the wrapped functions, so the attempt is counted once, and
    // free() accepts its blocks like those of malloc.
    if (posix_memalign(&p, static_cast<std::size_t>(align), n ? n : 1) != 0) {
        if (nothrow)
            return nullptr;
        throw std::bad_alloc();
    }
    note(p);
    return p;
}

void release(void* p) noexcept {
    if (state.active)
        untrack(p);
    __real_free(p);
}

} // namespace

void start(long fail_at, Mode mode) {
    state.active = false;
    // A new generation makes every slot stale at once without clearing it; blocks left from the
    // last run are forgotten.
    ++state.generation;
    state.mode = mode;
    state.fail_at = fail_at;
    state.count = 0;
    state.failures = 0;
    state.outstanding = 0;
    state.active = true;
}

// Counting and tracking go on; only the failures end.
void stop_failing() { state.fail_at = 0; }

Report stop() {
    state.active = false;
    Report r;
    r.allocations = state.count;
    r.failures = state.failures;
    r.outstanding = state.outstanding;
    // The table is searched only when something is left, for the lowest attempt number; 0 stands
    // for none found yet.
    if (r.outstanding > 0)
        for (const Slot& s : state.slots)
            if (used(s) && s.key != GONE && (r.first_outstanding == 0 || s.number < r.first_outstanding))
                r.first_outstanding = s.number;
    return r;
}

// These two bypass the table, so pair them: a tracked block freed here would still count as
// outstanding.
void* untracked_malloc(unsigned long n) { return __real_malloc(n ? n : 1); }
void untracked_free(void* p) { __real_free(p); }

} // namespace varnel::testing::faults

using varnel::testing::faults::aligned_new;
using varnel::testing::faults::checked_new;
using varnel::testing::faults::nothrow_new;
using varnel::testing::faults::release;
namespace faults = varnel::testing::faults;

extern "C" {

void* __wrap_malloc(std::size_t n) {
    if (faults::fail_now())
        return nullptr;
    void* p = __real_malloc(n);
    faults::note(p);
    return p;
}

void* __wrap_calloc(std::size_t count, std::size_t n) {
    if (faults::fail_now())
        return nullptr;
    void* p = __real_calloc(count, n);
    faults::note(p);
    return p;
}

void* __wrap_realloc(void* p, std::size_t n) {
    // This comes before p is touched, since a failed realloc must leave the old block valid and
    // tracked.
    if (faults::fail_now())
        return nullptr;
    // A block from before start stays untracked when it moves.
    const bool tracked = faults::state.active && (!p || faults::untrack(p));
    // p has left the table by now, because q may have the same address; the block is entered again
    // under this call's number.
    void* q = __real_realloc(p, n);
    if (!q && p && tracked)
        faults::track(p); // unchanged by a failed realloc
    else if (tracked)
        faults::note(q);
    return q;
}

void* __wrap_aligned_alloc(std::size_t align, std::size_t n) {
    if (faults::fail_now())
        return nullptr;
    void* p = __real_aligned_alloc(align, n);
    faults::note(p);
    return p;
}

void __wrap_free(void* p) { release(p); }

} // extern "C"

void* operator new(std::size_t n) { return checked_new(n); }
void* operator new[](std::size_t n) { return checked_new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return nothrow_new(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return nothrow_new(n); }
void* operator new(std::size_t n, std::align_val_t a) { return aligned_new(n, a, false); }
void* operator new[](std::size_t n, std::align_val_t a) { return aligned_new(n, a, false); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return aligned_new(n, a, true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return aligned_new(n, a, true);
}
// All forms of delete share release(), as every block from the forms of new goes back through
// free(); size and alignment are not needed.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
