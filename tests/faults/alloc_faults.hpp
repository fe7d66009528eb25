// Allocation faults for tests: this test program's every malloc, calloc,
// realloc, aligned_alloc and operator new (the library's included, through link-time
// wrapping) can be made to fail, and the blocks allocated meanwhile are
// tracked, so a test sees what an operation left allocated after a failure.
#pragma once

namespace varnel::testing::faults {

enum class Mode {
    ONCE,     // only the chosen allocation fails
    FROM_NOW, // it and every one after it fail
};

// Starts counting and tracking allocations.  The allocation numbered
// `fail_at` (from 1; 0 for none) fails: malloc, calloc and realloc return
// null, operator new throws std::bad_alloc.
void start(long fail_at, Mode mode = Mode::ONCE);

struct Report {
    long allocations = 0;       // attempts since start, failed ones included
    long failures = 0;          // attempts made to fail
    long outstanding = 0;       // blocks allocated since start and not freed
    long first_outstanding = 0; // the number of the earliest of those, or 0
};

// Stops failing; tracking goes on until stop.
void stop_failing();

// Stops failing and tracking and tells what happened since start.
Report stop();

// An allocation that never fails and is not tracked: for hooks that stand
// for the caller's own memory, which a test checks apart.
void* untracked_malloc(unsigned long n);
void untracked_free(void* p);

} // namespace varnel::testing::faults
