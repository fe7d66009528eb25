// Checked allocation and the growth rules of text buffers and record
// arrays.  Sizes are 32-bit in the data model, so growth past INT_MAX is
// refused like an allocation failure instead of wrapping.
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/core.hpp"

namespace varnel {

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

// Moves the buffer to `capacity` bytes, refusing sizes the model cannot index.
void buf_resize(TextBuffer* b, long long capacity) {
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
        buf_resize(b, need + 100);
}

void buf_putc(TextBuffer* b, int byte) {
    if (b->size >= b->capacity)
        buf_resize(b, static_cast<long long>(b->capacity) + 100);
    b->text[b->size++] = static_cast<char>(byte);
}

int buf_write(TextBuffer* b, const char* bytes, int n) {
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
            buf_resize(b, b->size + n + 100);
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
    long long grown = static_cast<long long>(*capacity) + 100;
    if (grown > INT_MAX || static_cast<unsigned long long>(grown) > SIZE_MAX / record_size)
        throw std::bad_alloc();
    *items = mem_realloc(*items, static_cast<std::size_t>(grown) * record_size);
    *capacity = static_cast<int>(grown);
}

} // namespace varnel
