// Checked allocation and the growth rules of text buffers and record
// arrays.  Sizes are 32-bit in the data model, so growth past INT_MAX is
// refused like an allocation failure instead of wrapping.
//
// Small buffers and arrays grow in steps of 100.  From 2 KiB (or 2048
// records) on they grow by half their size instead: with fixed steps,
// appending costs one reallocation per 100 bytes and a copy of the whole
// buffer whenever realloc cannot extend in place, which in a long-running
// process's heap (an interpreter's) is most of the time.
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/core.hpp"

namespace varnel {
inline namespace v2 {

void* mem_alloc(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* mem_zalloc(std::size_t n) {
    void* p = std::calloc(1, n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* mem_realloc(void* p, std::size_t n) {
    void* q = std::realloc(p, n ? n : 1);
    if (!q)
        throw std::bad_alloc();
    return q;
}

namespace {

// From this many bytes (or records) on, growth is geometric.
constexpr long long GROW_BY_HALF_FROM = 2048;

// The capacity to move to from `capacity` (bytes or records) when the step
// rule asks for `wanted`; `large` when the storage has reached the size of
// geometric growth.  Never beyond `limit` unless `wanted` is.
long long grown(long long capacity, long long wanted, long long limit, bool large) {
    if (!large || wanted > limit)
        return wanted;
    long long half = capacity + capacity / 2;
    if (half > limit)
        half = limit;
    return half > wanted ? half : wanted;
}

// Grows the buffer to hold at least `wanted` bytes (the step rule's size),
// refusing sizes the model cannot index.
void buf_grow(TextBuffer* b, long long wanted) {
    long long capacity = grown(b->capacity, wanted, INT_MAX, b->capacity >= GROW_BY_HALF_FROM);
    if (capacity > INT_MAX)
        throw std::bad_alloc();
    b->text = static_cast<char*>(mem_realloc(b->text, static_cast<std::size_t>(capacity)));
    b->capacity = static_cast<int>(capacity);
}

} // namespace

void buf_reserve(TextBuffer* b, int extra) {
    if (extra < 0)
        return;
    long long need = static_cast<long long>(b->size) + extra;
    if (need >= b->capacity)
        buf_grow(b, need + 100);
}

void buf_grow_one(TextBuffer* b) {
    if (b->size >= b->capacity)
        buf_grow(b, static_cast<long long>(b->capacity) + 100);
}

int buf_write_grow(TextBuffer* b, const char* bytes, int n) {
    if (n <= 0)
        return n < 0 ? 0 : n;
    buf_reserve(b, n);
    std::memcpy(b->text + b->size, bytes, static_cast<std::size_t>(n));
    b->size += n;
    return n;
}

int buf_printf(TextBuffer* b, const char* format, ...) {
    long long n = 100;
    for (;;) {
        if (b->size + n >= b->capacity)
            buf_grow(b, b->size + n + 100);
        std::size_t room = static_cast<std::size_t>(b->capacity - b->size);
        std::va_list args;
        va_start(args, format);
        int need = std::vsnprintf(b->text + b->size, room, format, args);
        va_end(args);
        if (need < 0)
            return 0;
        if (static_cast<std::size_t>(need) < room) {
            b->size += need;
            return need;
        }
        n = need;
    }
}

void buf_release(TextBuffer* b) {
    if (b->capacity != 0) {
        std::free(b->text);
        b->capacity = 0;
    }
    b->text = nullptr;
    b->size = 0;
}

void buf_terminate(TextBuffer* b) {
    buf_putc(b, 0);
    --b->size;
}

void array_grow(void** items, int count, int* capacity, std::size_t record_size) {
    if (count < *capacity)
        return;
    long long limit = static_cast<long long>(SIZE_MAX / record_size);
    if (limit > INT_MAX)
        limit = INT_MAX;
    long long bytes = static_cast<long long>(*capacity) * static_cast<long long>(record_size);
    long long records =
        grown(*capacity, static_cast<long long>(*capacity) + 100, limit, bytes >= GROW_BY_HALF_FROM);
    if (records > limit)
        throw std::bad_alloc();
    *items = mem_realloc(*items, static_cast<std::size_t>(records) * record_size);
    *capacity = static_cast<int>(records);
}

void array_reserve_records(void** items, int count, int* capacity, int extra, std::size_t record_size) {
    if (extra <= 0)
        return;
    long long need = static_cast<long long>(count) + extra;
    if (need <= *capacity)
        return;
    long long records = (need + 99) / 100 * 100;
    if (records > INT_MAX / static_cast<long long>(record_size))
        return;
    *items = mem_realloc(*items, static_cast<std::size_t>(records) * record_size);
    *capacity = static_cast<int>(records);
}

} // namespace v2
} // namespace varnel
