// What the core module offers the rest of the library: checked allocation,
// the buffer and array growth rules, release of lines, blocks and
// references, the reference order, document reading, and the result of a
// write to a caller's stream.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "core/records.hpp"
#include "varnel/varnel.hpp"

namespace varnel {
inline namespace v2 {

// Byte classes of the C locale, whatever the process locale is.  Anything
// outside 0..127 (bytes above 0x7F, negative values, NO_CHAR) is in none.
constexpr bool ch_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool ch_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool ch_upper(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool ch_lower(int c) { return c >= 'a' && c <= 'z'; }
constexpr bool ch_alpha(int c) { return ch_upper(c) || ch_lower(c); }
constexpr bool ch_alnum(int c) { return ch_alpha(c) || ch_digit(c); }
constexpr bool ch_print(int c) { return c >= 0x20 && c < 0x7f; }
constexpr bool ch_punct(int c) { return c > 0x20 && c < 0x7f && !ch_alnum(c); }
constexpr int ch_tolower(int c) { return ch_upper(c) ? c + ('a' - 'A') : c; }
constexpr int ch_toupper(int c) { return ch_lower(c) ? c - ('a' - 'A') : c; }

// A byte class as a table indexed by the byte's unsigned value, built at
// compile time from a test of an int (one of the above, say): what the
// scans below look bytes up in.  Members are 1, so four lookups can be
// joined with '&'.
struct ByteClass {
    unsigned char in[256];
};

template <typename Test> constexpr ByteClass byte_class(Test test) {
    ByteClass c{};
    for (int b = 0; b < 256; ++b)
        c.in[b] = test(b) ? 1 : 0;
    return c;
}

inline constexpr ByteClass SPACE_BYTES = byte_class(ch_space);
inline constexpr ByteClass NONSPACE_BYTES = byte_class([](int c) { return !ch_space(c); });
inline constexpr ByteClass DIGIT_BYTES = byte_class(ch_digit);

// Scans over a text's bytes taken as unsigned values, whatever the
// signedness of char.  skip_bytes: from i, the first index below n whose
// byte is not in the class, or n (i itself when i >= n).
template <typename Byte> constexpr int skip_bytes(const ByteClass& c, const Byte* text, int i, int n) {
    static_assert(sizeof(Byte) == 1);
    while (i < n && c.in[static_cast<unsigned char>(text[i])])
        ++i;
    return i;
}

// skip_bytes testing four bytes a step while all four are members: for
// classes whose runs are long (plain text), where the loop's own cost
// counts.  Always inlined: it is the inner loop of the renderer's searches,
// which the compiler would otherwise share as one called function.
template <typename Byte>
[[gnu::always_inline]] constexpr int skip_bytes_wide(const ByteClass& c, const Byte* text, int i, int n) {
    static_assert(sizeof(Byte) == 1);
    const auto in = [&](int k) { return c.in[static_cast<unsigned char>(text[k])]; };
    while (i <= n - 4 && (in(i)&in(i + 1) & in(i + 2) & in(i + 3)))
        i += 4;
    while (i < n && in(i))
        ++i;
    return i;
}

// trim_bytes: `end` moved back over the members before it, never below
// `start` (trailing members cut off).
template <typename Byte> constexpr int trim_bytes(const ByteClass& c, const Byte* text, int start, int end) {
    static_assert(sizeof(Byte) == 1);
    while (end > start && c.in[static_cast<unsigned char>(text[end - 1])])
        --end;
    return end;
}

// skip_bytes and trim_bytes for the class of one byte.
template <typename Byte> constexpr int skip_byte(const Byte* text, int i, int n, unsigned char byte) {
    static_assert(sizeof(Byte) == 1);
    while (i < n && static_cast<unsigned char>(text[i]) == byte)
        ++i;
    return i;
}

template <typename Byte> constexpr int trim_byte(const Byte* text, int start, int end, unsigned char byte) {
    static_assert(sizeof(Byte) == 1);
    while (end > start && static_cast<unsigned char>(text[end - 1]) == byte)
        --end;
    return end;
}

// The number the decimal digits from *i (below n) spell, saturated at
// INT_MAX (absurd sizes saturate instead of overflowing); *i is moved past
// them.  0, with *i unmoved, when there are none.
template <typename Byte> constexpr int read_decimal(const Byte* text, int* i, int n) {
    static_assert(sizeof(Byte) == 1);
    long long value = 0;
    for (; *i < n && ch_digit(static_cast<unsigned char>(text[*i])); ++*i)
        if (value <= INT_MAX)
            value = value * 10 + (text[*i] - '0');
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// A class of bytes to stop at, kept two ways: its table, and two 16-entry
// tables indexed by a byte's low and high nibble whose AND is not zero
// exactly for members (what SIMD code looks up).  make_byte_stops builds
// the nibble tables from the class; `exact` says they came out exact, which
// needs members under at most 8 distinct high nibbles.
struct ByteStops {
    unsigned char low[16];
    unsigned char high[16];
    ByteClass member;
    bool exact;
};

constexpr ByteStops make_byte_stops(const ByteClass& stop) {
    ByteStops s{};
    s.member = stop;
    int groups = 0;
    for (int h = 0; h < 16; ++h) {
        bool any = false;
        for (int l = 0; l < 16; ++l)
            any = any || stop.in[h * 16 + l];
        if (any && groups < 8)
            s.high[h] = static_cast<unsigned char>(1u << groups++);
    }
    for (int c = 0; c < 256; ++c)
        if (stop.in[c])
            s.low[c & 15] = static_cast<unsigned char>(s.low[c & 15] | s.high[c >> 4]);
    s.exact = true;
    for (int c = 0; c < 256; ++c)
        if (((s.low[c & 15] & s.high[c >> 4]) != 0) != (stop.in[c] != 0))
            s.exact = false;
    return s;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VARNEL_BYTE_STOPS_AVX2 1

// A class's nibble tables as AVX2 lookups (each table in both halves), for
// a scanner that walks the stop bits of 32 bytes itself.
struct ByteStopsAvx2 {
    __m256i low;
    __m256i high;
};

__attribute__((target("avx2"))) inline ByteStopsAvx2 byte_stops_avx2(const ByteStops& stops) {
    return {_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stops.low))),
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stops.high)))};
}

// Bit k is set when byte k of the 32 at p is a member: the AND of a lookup
// of its low nibble and one of its high nibble is not zero.
__attribute__((target("avx2"))) inline unsigned byte_stops_mask(const ByteStopsAvx2& stops,
                                                                const unsigned char* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i a = _mm256_shuffle_epi8(stops.low, _mm256_and_si256(v, nibble));
    const __m256i b = _mm256_shuffle_epi8(stops.high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
    const __m256i none = _mm256_cmpeq_epi8(_mm256_and_si256(a, b), _mm256_setzero_si256());
    return ~static_cast<unsigned>(_mm256_movemask_epi8(none));
}
#endif

// The two ways of first_stop, for its dispatch below.
int first_stop_bytewise(const ByteStops& stops, const unsigned char* text, int i, int n);
int first_stop_avx2(const ByteStops& stops, const unsigned char* text, int i, int n);

// The first index from i (below n) whose byte is a member, or n.  Reads
// nothing outside text[0, n).  The choice of way is inline: the scanners
// call this at every stop they meet.
inline int first_stop(const ByteStops& stops, const unsigned char* text, int i, int n) {
#ifdef VARNEL_BYTE_STOPS_AVX2
    // Set by the runtime's start-up code before any of ours runs.
    if (__builtin_cpu_supports("avx2"))
        return first_stop_avx2(stops, text, i, n);
#endif
    return first_stop_bytewise(stops, text, i, n);
}
// Whether first_stop tests many bytes per step on this processor; a caller
// with a vector loop of its own keeps that one otherwise.
bool first_stop_vectorized();

// Allocation that never returns null: failure throws std::bad_alloc.
void* mem_alloc(std::size_t n);
void* mem_zalloc(std::size_t n);
void* mem_realloc(void* p, std::size_t n);

// What an operation that wrote to a caller's stream returns: 0, or -1 when
// the stream is in error (a write failed, in this call or before it).  With
// `flush` the buffered bytes go to the system first, so that a full disk
// shows now rather than only when the caller closes the stream.
inline int stream_status(std::FILE* stream, bool flush) {
    if (flush && std::fflush(stream) != 0)
        return -1;
    return std::ferror(stream) ? -1 : 0;
}

// Text buffers.  The byte appended is the low 8 bits of the value given.
void buf_reserve(TextBuffer* b, int extra); // room for `extra` more bytes, step rule applied
void buf_grow_one(TextBuffer* b);           // room for one more byte, step rule applied
// Inline: renderers append most of their output one byte at a time.
inline void buf_putc(TextBuffer* b, int byte) {
    if (b->size >= b->capacity)
        buf_grow_one(b);
    b->text[b->size++] = static_cast<char>(byte);
}
int buf_write_grow(TextBuffer* b, const char* bytes, int n); // buf_write when it must grow
// Inline while the bytes fit: most appends are short and the buffer rarely
// needs to grow.
inline int buf_write(TextBuffer* b, const char* bytes, int n) {
    if (n > 0 && static_cast<long long>(b->size) + n < b->capacity) {
        // A buffer with capacity has its text.
        // NOLINTNEXTLINE(clang-analyzer-core.NonNullParamChecker)
        std::memcpy(b->text + b->size, bytes, static_cast<std::size_t>(n));
        b->size += n;
        return n;
    }
    return buf_write_grow(b, bytes, n);
}
int buf_printf(TextBuffer* b, const char* format, ...) __attribute__((format(printf, 2, 3)));
void buf_release(TextBuffer* b);
void buf_terminate(TextBuffer* b); // store a 0 byte after size, not counted

// Releases a buffer on every way out (an allocation failure included)
// unless its text has been handed out.
class BufferGuard {
  public:
    explicit BufferGuard(TextBuffer* b) : buffer_(b) {}
    ~BufferGuard() {
        if (buffer_)
            buf_release(buffer_);
    }
    BufferGuard(const BufferGuard&) = delete;
    BufferGuard& operator=(const BufferGuard&) = delete;
    // The text, now the caller's; the buffer is left empty.
    char* hand_out() {
        char* text = buffer_->text;
        *buffer_ = TextBuffer{};
        buffer_ = nullptr;
        return text;
    }

  private:
    TextBuffer* buffer_;
};

// Growable arrays of records.  A failure throws std::bad_alloc and leaves
// the array as it was.
void array_grow(void** items, int count, int* capacity, std::size_t record_size);
void array_reserve_records(void** items, int count, int* capacity, int extra, std::size_t record_size);

// Appends a zero-filled record (growth rule applied) and returns it.
template <typename T> T* array_append(RecordArray<T>* a) {
    array_grow(reinterpret_cast<void**>(&a->items), a->count, &a->capacity, sizeof(T));
    T* slot = a->items + a->count;
    *slot = T{};
    ++a->count;
    return slot;
}

// Makes room for `extra` more records at once (capacity stays a multiple
// of the growth step), so that many appends to come cost no repeated
// copies.  A reserve beyond what the sizes can index is left to the
// appends, which refuse it.
template <typename T> void array_reserve(RecordArray<T>* a, int extra) {
    array_reserve_records(reinterpret_cast<void**>(&a->items), a->count, &a->capacity, extra, sizeof(T));
}

// Frees the storage (not what the records own); the array is left empty.
template <typename T> void array_release(RecordArray<T>* a) {
    std::free(a->items);
    *a = RecordArray<T>{};
}

// Release operations.
void line_free(SourceLine* line);
void line_free_list(SourceLine* line);
SourceLine* line_drop_until(SourceLine* line, SourceLine* stop);
void block_free(Block* block);
void ref_clear(Reference* ref);
ReferenceTable* ref_table_new();
void ref_table_free(ReferenceTable* table);

// Reference order (references.cpp): shorter tags first, then case-blind
// byte order with any whitespace byte equal to any other.  Tables are
// sorted in it and looked up in it.
int ref_compare(const TextBuffer* a, const TextBuffer* b);

// E-mail mangling's pseudo-random generator (random.cpp): for a seed, the
// sequence of glibc's srand(seed) and rand().
struct RandomState {
    std::uint32_t ring[31]; // the 31 words before the next one
    int oldest;             // index in ring of the oldest of them
};
void random_seed(RandomState* state, std::uint32_t seed);
std::uint32_t random_next(RandomState* state); // 0 .. 2^31 - 1
// n values from `own`, or from the process-wide generator when it is null
// (seeded once from the clock; safe on any number of threads).
void random_draw(RandomState* own, std::uint32_t* out, int n);

// Document input: reading fills an empty document's lines and title block.
// A read refused as too large returns false with the lines it made freed
// again; the document itself is the lifecycle's to create and release
// (services/lifecycle.cpp).
using ByteReader = int (*)(void* arg);
struct StringCursor {
    const unsigned char* next;
    long remaining;
};
int string_getc(void* cursor);
bool doc_read_lines(Document* doc, ByteReader reader, void* arg, FlagWord flags);
bool doc_read_lines_stream(Document* doc, std::FILE* stream, FlagWord flags);
bool doc_read_lines_string(Document* doc, const char* text, int length, FlagWord flags);
void doc_release_lines(Document* doc);          // title block, source lines and kept text
SourceLine* line_new(const char* bytes, int n); // terminated, indent computed

// Slabs (slabs.cpp): records cut in order from SLAB_BYTES-long blocks of
// memory aligned to their size.  A slab counts its records not yet released
// and goes back, with the region it was cut from, once all are.  A record
// and its text can be taken together: the record from the slab's front
// (8-aligned), the text from its back (unaligned, so short texts waste
// nothing on padding).
inline constexpr std::size_t SLAB_BYTES = 65536;
inline constexpr std::size_t SLAB_HEADER = 16;

// The start of every slab.  Both counts hold one extra while a cursor may
// still cut from the slab or region, so neither goes while it is being
// filled.  The region fields are kept in the region's first slab only.
struct SlabHeader {
    std::int32_t live;         // records not yet released, plus the cursor's
    std::int16_t region_slabs; // slabs not yet empty, plus the cursor's
    std::int16_t region_size;  // slabs in the region
    char* region;              // the region's first slab (in that slab: the allocation)
};
static_assert(sizeof(SlabHeader) <= SLAB_HEADER);

inline SlabHeader* slab_header_of(const void* record) {
    // Masking the address is the point: slabs are aligned to their size.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return reinterpret_cast<SlabHeader*>(reinterpret_cast<std::uintptr_t>(record) &
                                         ~(std::uintptr_t{SLAB_BYTES} - 1));
}

class SlabCursor {
  public:
    SlabCursor() = default;
    ~SlabCursor() { finish(); }
    SlabCursor(const SlabCursor&) = delete;
    SlabCursor& operator=(const SlabCursor&) = delete;

    // Room for a record of `front` bytes and, when `text` is not null, `back`
    // bytes of text in the same slab.  False when they would not fit an
    // empty slab; throws std::bad_alloc when memory runs out.
    // Inline: reading and compiling take a record or two per line.
    bool take(std::size_t front, std::size_t back, void** record, char** text) {
        front = (front + 7) & ~std::size_t{7};
        if (front_ + front + back > back_ && !open_slab(front + back))
            return false;
        *record = slab_ + front_;
        front_ += front;
        back_ -= back;
        if (text)
            *text = slab_ + back_;
        ++reinterpret_cast<SlabHeader*>(slab_)->live;
        return true;
    }
    // Makes room for a record of `front` bytes (no text), so that taking it
    // next cannot fail; throws std::bad_alloc when memory runs out.
    void reserve(std::size_t front) {
        front = (front + 7) & ~std::size_t{7};
        if (front_ + front > back_)
            open_slab(front);
    }
    // Lets the slab and region being cut go once their records are released.
    void finish();

  private:
    bool open_slab(std::size_t bytes); // false when `bytes` would not fit an empty slab
    char* slab_ = nullptr;
    char* region_ = nullptr;
    std::size_t front_ = 0;
    std::size_t back_ = 0;
    int region_left_ = 0; // slabs of the region not yet cut
    int region_used_ = 0;
    int next_region_ = 1; // slabs in the next region
};
void slab_emptied(SlabHeader* slab);
inline void slab_release(const void* record) {
    SlabHeader* slab = slab_header_of(record);
    if (--slab->live == 0)
        slab_emptied(slab);
}

// While one is open on a thread, regions emptied on that thread are kept
// (a few) for the next cursor that needs one; the last to close frees them.
struct RegionPoolScope {
    RegionPoolScope();
    ~RegionPoolScope();
    RegionPoolScope(const RegionPoolScope&) = delete;
    RegionPoolScope& operator=(const RegionPoolScope&) = delete;
};

// Reading keeps the input in chunks of INPUT_CHUNK_BYTES aligned to their
// size, and most lines keep their text there, where it was read.  A chunk
// counts the lines whose text lies in it (plus one while reading fills it)
// and is freed when the last goes.
inline constexpr std::size_t INPUT_CHUNK_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t INPUT_CHUNK_HEADER = 16;
char* input_chunk_new(std::size_t* room); // its first byte after the header; room: bytes from there
inline std::int64_t* input_chunk_count(const void* text) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): chunks are aligned to their size
    return reinterpret_cast<std::int64_t*>(reinterpret_cast<std::uintptr_t>(text) &
                                           ~(std::uintptr_t{INPUT_CHUNK_BYTES} - 1));
}
inline void input_chunk_hold(const void* text) { ++*input_chunk_count(text); }
// The first data byte of the chunk holding `text`.
inline const unsigned char* input_chunk_data(const void* text) {
    return reinterpret_cast<const unsigned char*>(input_chunk_count(text)) + INPUT_CHUNK_HEADER;
}
void input_chunk_release(const void* text);

// Lines made by reading (LINE_IN_SLAB) and blocks made by doc_compile
// (Block::in_slab) come from slabs: such a line's record is in a slab, and
// its text in an input chunk (LINE_TEXT_IN_INPUT) or in a slab of its own
// (a line whose bytes reading changed, or one cut by a chunk's end); the
// text may be changed in place (within `capacity`) but never reallocated or
// freed on its own, and the line or block is released only through
// line_free or block_free.
inline constexpr unsigned LINE_TEXT_IN_INPUT = 0x20;
inline constexpr unsigned LINE_IN_SLAB = 0x80;
void line_drop_first(SourceLine* line);
const char* line_visible_text(const SourceLine* line);

// The text of a document as read, kept whole in input chunks: reading makes
// only the title block's lines, and the others are made from here when they
// are asked for, all at once (doc_lines) or a few at a time while a
// document is written (LineMaker), so that a conversion holds the records
// of the lines it is writing and not those of the whole document.  Each
// chunk is held once by the store; a chunk's header keeps its index.
struct InputStore {
    std::vector<unsigned char*> chunks;  // first data byte of each chunk, in input order
    std::vector<std::size_t> used;       // data bytes in each
    const unsigned char* body = nullptr; // first byte of the first line after the title block; null: none
    InputStore() = default;
    ~InputStore();
    InputStore(const InputStore&) = delete;
    InputStore& operator=(const InputStore&) = delete;
};

// The document's source lines, made from its kept text the first time they
// are asked for (the document then no longer keeps the text).
SourceLine* doc_lines(Document* doc);

// Where the data of the chunk holding `p` ends.
const unsigned char* input_data_end(const InputStore* in, const unsigned char* p);
// The start of the line after the one whose line feed is at `nl`, or null
// when that line feed is the input's last byte.
const unsigned char* input_after(const InputStore* in, const unsigned char* nl);

// Where lines are cut from: records and texts in slabs of their own.
struct LineSlabs {
    SlabCursor records;
    SlabCursor texts;
};

// Makes lines from a document's kept text one at a time, each as reading
// makes it.  A line's text stays in the kept text, ended by a terminator
// where its line feed was; freeing the line puts the line feed back and
// builders remove prefixes by moving past them (line_remove_prefix), so
// the kept text is as read again once a line is gone and it can be made
// again.
class LineMaker {
  public:
    // `apart`: each line's text is an allocation of its own (for the few
    // lines kept for the document's life, the title block's).
    explicit LineMaker(const InputStore* in, bool apart = false) : in_(in), apart_(apart) {}
    ~LineMaker();
    LineMaker(const LineMaker&) = delete;
    LineMaker& operator=(const LineMaker&) = delete;
    // The line starting at *at (not null); *at moves to the next line's
    // start, or null after the last.  Null when no line starts there: the
    // input ends with bytes that reading drops.
    SourceLine* make(const unsigned char** at);
    // The line feed of the line starting at `at` when the line lies whole
    // in one chunk, else null.
    const unsigned char* line_feed(const unsigned char* at) const {
        return static_cast<const unsigned char*>(
            std::memchr(at, '\n', static_cast<std::size_t>(input_data_end(in_, at) - at)));
    }

    const InputStore* input() const { return in_; }

  private:
    const InputStore* in_;
    bool apart_;
    const unsigned char* chunk_ = nullptr; // the data of the chunk the last line was made in
    const unsigned char* chunk_end_ = nullptr;
    LineSlabs slabs_{};
    TextBuffer scratch_{};
    // Where the next byte of a class (odd bytes, '|') lies: found a few
    // kilobytes ahead at a time, not looked for in each line.  Lines are
    // also made again from earlier places, and by many makers of one
    // document, so a find never runs far past the line asked about.
    struct FarFind {
        const unsigned char* end = nullptr;  // of the chunk looked in
        const unsigned char* from = nullptr; // none of the class in [from, at); at < to: one at `at`
        const unsigned char* to = nullptr;
        const unsigned char* at = nullptr;
        // Whether [p, nl) holds one; `find` (from, to) gives the first or `to`.
        template <typename Find>
        bool in(const unsigned char* p, const unsigned char* nl, const unsigned char* chunk_end, Find find) {
            if (chunk_end != end || p < from || p > to || (at < to && at < p)) {
                end = chunk_end;
                from = to = at = p;
            }
            while (at == to && to < nl) {
                const unsigned char* limit = chunk_end - to > 4096 ? to + 4096 : chunk_end;
                if (limit < nl)
                    limit = nl;
                at = find(to, limit);
                to = limit;
            }
            return at < nl;
        }
    };
    FarFind odd_{};
    FarFind pipe_{};
};

// Largest document text reading accepts; beyond it the read returns null.
inline constexpr long DOC_MAX_BYTES = 0x40000000L;
// Largest memory reading may take for a document's lines, each line charged
// its record besides its text: a file of nothing but line feeds costs a
// record per byte, and is refused here rather than exhausting memory.
inline constexpr long DOC_MAX_LINE_MEMORY = 0x80000000L;

} // namespace v2
} // namespace varnel
