// Reading a document: bytes to source lines (control bytes dropped, tabs
// expanded to 4-column stops), the optional "%" title block and the title
// accessors.  Reading frees only what it made, the lines; the document
// itself comes from and goes back to the lifecycle (services/lifecycle.cpp).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/core.hpp"

namespace varnel {
inline namespace v2 {

const char library_version[] = VARNEL_VERSION " DL=VARNEL";

namespace {

// Bytes the reading loop keeps in the raw line: printable, whitespace,
// and everything from 0x80 up.  The rest (other controls, DEL) is dropped.
constexpr bool kept_raw(unsigned char c) { return ch_print(c) || ch_space(c) || c >= 0x80; }

int first_nonblank(const SourceLine* line) { return skip_bytes(SPACE_BYTES, line->text, 0, line->size); }

// What reading keeps of one line: `kept` is the count of bytes the reading
// loop keeps, `first` the first of them (or -1).
struct RawSummary {
    long kept = 0;
    int first = -1;
};

RawSummary summarize(const unsigned char* bytes, int n) {
    RawSummary sum;
    for (int i = 0; i < n; ++i)
        if (kept_raw(bytes[i])) {
            if (sum.first < 0)
                sum.first = bytes[i];
            ++sum.kept;
        }
    return sum;
}

// What one pass over a line's bytes tells: whether it holds a byte that is
// dropped or expanded (a control byte; DEL too when `DropDel`), and a '|'.
struct LineScan {
    bool odd;
    bool pipe;
};

template <bool DropDel> LineScan scan_line(const unsigned char* in, int n) {
    // Branch-free, so the compiler can vectorize it: most lines hold no tab
    // or control byte and take the plain copy below.
    unsigned char odd = 0;
    unsigned char pipe = 0;
    for (int i = 0; i < n; ++i) {
        odd |= static_cast<unsigned char>((in[i] < 0x20) | (DropDel && in[i] == 0x7f));
        pipe |= static_cast<unsigned char>(in[i] == '|');
    }
    return {odd != 0, pipe != 0};
}

// A byte that a line cannot keep as it is: a control other than the line
// feed, or DEL.
constexpr bool odd_byte(unsigned char c) { return (c < 0x20 && c != '\n') || c == 0x7f; }

// Sixteen bytes as one value: the compiler turns the operations on it into
// SIMD compares where the target has them.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// odd_byte for each of sixteen bytes: 0xff where it holds, else 0.
inline Bytes16 odd16(const unsigned char* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<Bytes16>(((v < 0x20) & (v != '\n')) | (v == 0x7f));
}

constexpr ByteStops ODD_STOPS =
    make_byte_stops(byte_class([](int c) { return odd_byte(static_cast<unsigned char>(c)); }));
static_assert(ODD_STOPS.exact);

// What ends the plain part of a line: its line feed, a byte reading drops
// or expands, or a '|'.
constexpr ByteStops LINE_STOPS =
    make_byte_stops(byte_class([](int c) { return c < 0x20 || c == 0x7f || c == '|'; }));
static_assert(LINE_STOPS.exact);

// The first odd byte in [from, end), or `end`.  Tested 64 bytes at a time
// as four vectors, then byte by byte, unless first_stop is faster here.
// Both lie in one input chunk, so their distance fits an int.
const unsigned char* next_odd(const unsigned char* from, const unsigned char* end) {
    if (first_stop_vectorized())
        return from + first_stop(ODD_STOPS, from, 0, static_cast<int>(end - from));
    while (end - from >= 64) {
        const Bytes16 any = odd16(from) | odd16(from + 16) | odd16(from + 32) | odd16(from + 48);
        std::uint64_t halves[2];
        std::memcpy(halves, &any, sizeof halves);
        if (halves[0] | halves[1])
            break;
        from += 64;
    }
    while (from < end && !odd_byte(*from))
        ++from;
    return from;
}

// A document holds a record per input line: its size is most of what
// reading costs beyond the text itself.
static_assert(sizeof(void*) != 8 || sizeof(SourceLine) == 32);

// Reading puts its lines' records and texts in slabs of their own
// (LineSlabs), so that compiling can move a record without copying its
// text.  The input itself is read into chunks, and a line with nothing to
// drop or expand keeps its text there (its line feed becomes its
// terminator); only the other lines, and lines cut by a chunk's end, take a
// text of their own.

// A line whose text stays in the input chunk where it was read: `bytes[n]`
// is its line feed.
[[gnu::always_inline]] inline SourceLine* line_in_place(unsigned char* bytes, int n, bool pipe,
                                                        LineSlabs* slabs) {
    void* room = nullptr;
    slabs->records.take(sizeof(SourceLine), 0, &room, nullptr);
    input_chunk_hold(bytes);
    SourceLine* line = new (room) SourceLine{};
    line->text = reinterpret_cast<char*>(bytes);
    bytes[n] = 0;
    line->size = n;
    line->capacity = n + 1;
    line->flags = static_cast<std::uint8_t>(LINE_IN_SLAB | LINE_TEXT_IN_INPUT | (pipe ? LINE_HAS_PIPE : 0));
    line->indent = skip_byte(bytes, 0, n, ' ');
    return line;
}

// A zero-filled line with room for `out` text bytes and a terminator.
SourceLine* new_line(long out, LineSlabs* slabs) {
    if (out >= 0x7fffffffL)
        throw std::bad_alloc();
    std::size_t text = static_cast<std::size_t>(out) + 1;
    SourceLine* line;
    void* room = nullptr;
    char* bytes = nullptr;
    // The record's room is made first: once the text's is taken, taking
    // the record cannot fail and leave the text's room taken for nothing.
    if (slabs)
        slabs->records.reserve(sizeof(SourceLine));
    if (slabs && slabs->texts.take(0, text, &room, &bytes)) {
        slabs->records.take(sizeof(SourceLine), 0, &room, nullptr);
        line = new (room) SourceLine{};
        line->text = bytes;
        line->flags = LINE_IN_SLAB;
    } else {
        line = static_cast<SourceLine*>(mem_zalloc(sizeof(SourceLine)));
        try {
            line->text = static_cast<char*>(mem_alloc(text));
        } catch (...) {
            std::free(line);
            throw;
        }
    }
    line->capacity = static_cast<int>(text);
    return line;
}

// Builds a line from `n` bytes.  Reading drops the other controls and DEL
// before a line is made; `DropDel` lets a line be made straight from input
// bytes with the same result, saving the copy through the scratch buffer.
template <bool DropDel> SourceLine* make_line(const char* bytes, int n, LineScan scan, LineSlabs* slabs) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes);
    if (!scan.odd) {
        SourceLine* line = new_line(n, slabs);
        if (n > 0)
            std::memcpy(line->text, bytes, static_cast<std::size_t>(n));
        line->text[n] = 0;
        line->size = n;
        if (scan.pipe)
            line->flags |= LINE_HAS_PIPE;
        line->indent = skip_byte(in, 0, n, ' ');
        return line;
    }
    // Exact size first: each tab becomes 1 to 4 spaces, other controls vanish.
    long out = 0;
    for (int i = 0; i < n; ++i) {
        unsigned char c = in[i];
        if (c == '\t')
            out += 4 - (out % 4);
        else if (c >= 0x20 && !(DropDel && c == 0x7f))
            ++out;
    }
    SourceLine* line = new_line(out, slabs);
    char* p = line->text;
    int column = 0;
    for (int i = 0; i < n; ++i) {
        unsigned char c = in[i];
        if (c == '\t') {
            do {
                *p++ = ' ';
                ++column;
            } while (column % 4 != 0);
        } else if (c >= 0x20 && !(DropDel && c == 0x7f)) {
            *p++ = static_cast<char>(c);
            ++column;
        }
    }
    *p = 0;
    line->size = static_cast<int>(out);
    if (scan.pipe)
        line->flags |= LINE_HAS_PIPE;
    line->indent = first_nonblank(line);
    return line;
}

// Makes lines from input chunks fed in order, appending them to a chain.
// A line that lies whole inside one chunk is made straight from the chunk;
// only a line cut by a chunk boundary goes through the scratch buffer.
struct LineAssembler {
    SourceLine* first = nullptr;
    SourceLine* last = nullptr;
    TextBuffer raw{};
    LineSlabs slabs{};

    // A line cut by a chunk's end waits in `raw`: gone on every way out,
    // running out of memory included.
    ~LineAssembler() {
        buf_release(&raw);
        line_free_list(first);
    }

    void append(SourceLine* line) {
        if (last)
            last->next = line;
        else
            first = line;
        last = line;
    }

    void add() {
        append(make_line<true>(raw.text, raw.size,
                               scan_line<true>(reinterpret_cast<const unsigned char*>(raw.text), raw.size),
                               &slabs));
        raw.size = 0;
    }

    // Input in a chunk the lines may keep their text in.
    void feed(unsigned char* input, long n) {
        const unsigned char* bytes = input;
        const unsigned char* end = bytes + n;
        // The next odd byte and the next '|' at or after the line being read
        // (or `end`): found far ahead once instead of looked for in each line.
        const unsigned char* odd_at = bytes;
        const unsigned char* pipe_at = bytes;
        bool odd_known = false;
        bool pipe_known = false;
        while (bytes < end) {
            if (raw.size == 0) {
                const void* nl = std::memchr(bytes, '\n', static_cast<std::size_t>(end - bytes));
                if (nl) {
                    const unsigned char* stop = static_cast<const unsigned char*>(nl);
                    if (!odd_known || odd_at < bytes) {
                        odd_at = next_odd(bytes, end);
                        odd_known = true;
                    }
                    if (!pipe_known || pipe_at < bytes) {
                        const void* p = std::memchr(bytes, '|', static_cast<std::size_t>(end - bytes));
                        pipe_at = p ? static_cast<const unsigned char*>(p) : end;
                        pipe_known = true;
                    }
                    unsigned char* line = input + (bytes - input);
                    const int size = static_cast<int>(stop - bytes);
                    const LineScan scan{odd_at < stop, pipe_at < stop};
                    append(scan.odd ? make_line<true>(reinterpret_cast<const char*>(line), size, scan, &slabs)
                                    : line_in_place(line, size, scan.pipe, &slabs));
                    bytes = stop + 1;
                    continue;
                }
            }
            // A line cut by the chunk's end (or continued from the last
            // chunk) collects in the scratch buffer, in one piece when it
            // holds nothing to drop.
            const unsigned char* start = bytes;
            const void* nl = std::memchr(bytes, '\n', static_cast<std::size_t>(end - bytes));
            const unsigned char* stop = nl ? static_cast<const unsigned char*>(nl) : end;
            if (next_odd(bytes, stop) == stop) {
                bytes = stop;
            } else {
                while (bytes < end && *bytes != '\n' && kept_raw(*bytes))
                    ++bytes;
            }
            if (bytes > start)
                buf_write(&raw, reinterpret_cast<const char*>(start), static_cast<int>(bytes - start));
            if (bytes == end)
                break;
            if (*bytes == '\n')
                add();
            ++bytes; // the line feed, or a dropped byte
        }
    }
    // The lines made, now the caller's.
    SourceLine* finish(SourceLine** tail) {
        if (raw.size > 0)
            add();
        buf_release(&raw);
        SourceLine* lines = first;
        *tail = last;
        first = last = nullptr;
        return lines;
    }
};

// What reading charges a document against its limits: the text kept and a
// record per line.  Below a size whose every byte could be a line, nothing
// needs counting; above it the bytes are counted as reading keeps them.
struct ReadBudget {
    long long bytes = 0;   // input read
    long long kept = 0;    // bytes kept, line feeds not counted (when counting)
    long long lines = 0;   // line feeds (when counting)
    long long partial = 0; // kept bytes after the last line feed (when counting)
    bool counting = false;

    static bool over(long long kept, long long lines) {
        return kept > DOC_MAX_BYTES ||
               kept + lines * static_cast<long long>(sizeof(SourceLine)) > DOC_MAX_LINE_MEMORY;
    }
    // False once the document is too large: what is read so far is charged
    // (a line not yet ended counts only its bytes) and already exceeds.
    bool charge(const unsigned char* data, std::size_t n, const InputStore& store) {
        bytes += static_cast<long long>(n);
        if (!counting && !over(bytes, bytes + 1))
            return true;
        if (!counting) {
            counting = true;
            for (std::size_t i = 0; i + 1 < store.chunks.size(); ++i)
                count(store.chunks[i], store.used[i]);
        }
        count(data, n);
        return !over(kept + partial, lines);
    }
    void count(const unsigned char* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (data[i] == '\n') {
                ++lines;
                kept += partial;
                partial = 0;
            } else if (kept_raw(data[i])) {
                ++partial;
            }
        }
    }
};

// The first byte reading would keep of the line starting at `at`, or -1
// when it keeps none or the line has no line feed (the input's last line
// never counts towards a title block); *next is the next line's start.
int first_kept(const InputStore* in, const unsigned char* at, const unsigned char** next) {
    int first = -1;
    while (at) {
        const unsigned char* end = input_data_end(in, at);
        for (const unsigned char* p = at; p < end; ++p) {
            if (*p == '\n') {
                *next = input_after(in, p);
                return first;
            }
            if (first < 0 && kept_raw(*p))
                first = *p;
        }
        at = input_after(in, end - 1);
    }
    *next = nullptr;
    return -1;
}

// Reads a document's text into its store with `fill` (bytes into a chunk's
// room, a short count at the end), takes the title block, and leaves the
// other lines to be made later.
template <typename Fill> bool read_text(Document* doc, FlagWord flags, Fill fill) {
    doc->tab_stop = 4;
    InputStore* store = new InputStore;
    doc->input = store;
    ReadBudget budget;
    for (;;) {
        std::size_t room = 0;
        unsigned char* chunk = reinterpret_cast<unsigned char*>(input_chunk_new(&room));
        try {
            store->chunks.push_back(chunk);
            store->used.push_back(0);
        } catch (...) {
            if (store->chunks.size() > store->used.size())
                store->chunks.pop_back();
            input_chunk_release(chunk);
            throw;
        }
        input_chunk_count(chunk)[1] = static_cast<std::int64_t>(store->chunks.size() - 1);
        const std::size_t n = fill(chunk, room);
        store->used.back() = n;
        if (!budget.charge(chunk, n, *store)) {
            doc_release_lines(doc);
            return false;
        }
        if (n < room)
            break;
    }
    if (store->used.back() == 0) {
        input_chunk_release(store->chunks.back());
        store->chunks.pop_back();
        store->used.pop_back();
    }
    store->body = store->chunks.empty() ? nullptr : store->chunks.front();
    const unsigned char* after = store->body;
    int state = 0;
    for (; state < 3 && after; ++state)
        if (first_kept(store, after, &after) != '%')
            break;
    if (state == 3 && !(flags & (NO_HEADER | STRICT))) {
        const unsigned char* at = store->body;
        SourceLine** lines[3] = {&doc->title, &doc->author, &doc->date};
        LineMaker maker(store, true);
        for (SourceLine** line : lines) {
            // Three lines, each ended by a line feed, were counted above.
            *line = at ? maker.make(&at) : nullptr;
            if (*line)
                line_drop_first(*line);
        }
        store->body = at;
    }
    return true;
}

} // namespace

InputStore::~InputStore() {
    for (unsigned char* chunk : chunks)
        input_chunk_release(chunk);
}

const unsigned char* input_data_end(const InputStore* in, const unsigned char* p) {
    const std::size_t i = static_cast<std::size_t>(input_chunk_count(p)[1]);
    return in->chunks[i] + in->used[i];
}

const unsigned char* input_after(const InputStore* in, const unsigned char* nl) {
    const std::size_t i = static_cast<std::size_t>(input_chunk_count(nl)[1]);
    if (nl + 1 < in->chunks[i] + in->used[i])
        return nl + 1;
    return i + 1 < in->chunks.size() ? in->chunks[i + 1] : nullptr;
}

LineMaker::~LineMaker() { buf_release(&scratch_); }

SourceLine* LineMaker::make(const unsigned char** at) {
    const unsigned char* p = *at;
    if (!(p >= chunk_ && p < chunk_end_)) {
        chunk_ = input_chunk_data(p);
        chunk_end_ = input_data_end(in_, p);
    }
    const unsigned char* end = chunk_end_;
    if (first_stop_vectorized()) {
        // Most lines hold nothing to drop, expand or mark before their line
        // feed: one find gives the line feed then.
        const int size = static_cast<int>(end - p);
        const int i = first_stop(LINE_STOPS, p, 0, size);
        if (i < size && p[i] == '\n') {
            *at = p + i + 1 < end ? p + i + 1 : input_after(in_, p + i);
            if (apart_)
                return make_line<true>(reinterpret_cast<const char*>(p), i, LineScan{false, false}, nullptr);
            return line_in_place(const_cast<unsigned char*>(p), i, false, &slabs_);
        }
    }
    if (const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        const unsigned char* nl = static_cast<const unsigned char*>(found);
        // The far finds hold for a line after the last one made in the
        // same chunk; lines are made again from earlier places too.
        const bool odd = odd_.in(p, nl, end, next_odd);
        const bool pipe = pipe_.in(p, nl, end, [](const unsigned char* from, const unsigned char* to) {
            const void* bar = std::memchr(from, '|', static_cast<std::size_t>(to - from));
            return bar ? static_cast<const unsigned char*>(bar) : to;
        });
        const int n = static_cast<int>(nl - p);
        const LineScan scan{odd, pipe};
        *at = nl + 1 < end ? nl + 1 : input_after(in_, nl);
        if (scan.odd || apart_)
            return make_line<true>(reinterpret_cast<const char*>(p), n, scan, apart_ ? nullptr : &slabs_);
        // In place: its line feed is its terminator until it is freed.
        return line_in_place(const_cast<unsigned char*>(p), n, scan.pipe, &slabs_);
    }
    // A line cut by a chunk's end, or the input's last line.
    scratch_.size = 0;
    for (;;) {
        const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const unsigned char* stop = found ? static_cast<const unsigned char*>(found) : end;
        if (stop > p)
            buf_write(&scratch_, reinterpret_cast<const char*>(p), static_cast<int>(stop - p));
        if (found) {
            *at = input_after(in_, stop);
            break;
        }
        p = input_after(in_, end - 1);
        if (!p) {
            *at = nullptr;
            if (summarize(reinterpret_cast<const unsigned char*>(scratch_.text), scratch_.size).kept == 0)
                return nullptr;
            break;
        }
        end = input_data_end(in_, p);
    }
    const unsigned char* text = reinterpret_cast<const unsigned char*>(scratch_.text);
    return make_line<true>(scratch_.text, scratch_.size, scan_line<true>(text, scratch_.size),
                           apart_ ? nullptr : &slabs_);
}

SourceLine* line_new(const char* bytes, int n) {
    return make_line<false>(bytes, n, scan_line<false>(reinterpret_cast<const unsigned char*>(bytes), n),
                            nullptr);
}

void line_drop_first(SourceLine* line) {
    if (line->size > 0) {
        std::memmove(line->text, line->text + 1, static_cast<std::size_t>(line->size));
        --line->size;
    }
    line->indent = first_nonblank(line);
}

const char* line_visible_text(const SourceLine* line) {
    if (!line || !line->text || line->text[line->indent] == 0)
        return nullptr;
    return line->text + line->indent;
}

int string_getc(void* cursor) {
    StringCursor* c = static_cast<StringCursor*>(cursor);
    if (c->remaining <= 0)
        return -1;
    --c->remaining;
    return *c->next++;
}

bool doc_read_lines(Document* doc, ByteReader reader, void* arg, FlagWord flags) {
    return read_text(doc, flags, [reader, arg](unsigned char* chunk, std::size_t room) {
        std::size_t n = 0;
        int c = 0;
        while (n < room && (c = reader(arg)) != -1)
            chunk[n++] = static_cast<unsigned char>(c);
        return n;
    });
}

bool doc_read_lines_stream(Document* doc, std::FILE* stream, FlagWord flags) {
    // A short count is the end of the input or an error.
    return read_text(doc, flags & READ_MASK, [stream](unsigned char* chunk, std::size_t room) {
        return std::fread(chunk, 1, room, stream);
    });
}

bool doc_read_lines_string(Document* doc, const char* text, int length, FlagWord flags) {
    // The text is copied chunk by chunk, so its lines can keep their bytes
    // where the copy put them.
    std::size_t left = text && length > 0 ? static_cast<std::size_t>(length) : 0;
    return read_text(doc, flags & READ_MASK, [&text, &left](unsigned char* chunk, std::size_t room) {
        const std::size_t n = left < room ? left : room;
        if (n > 0)
            std::memcpy(chunk, text, n);
        text += n;
        left -= n;
        return n;
    });
}

SourceLine* doc_lines(Document* doc) {
    if (InputStore* store = doc->input) {
        LineAssembler in;
        if (unsigned char* body = const_cast<unsigned char*>(store->body)) {
            std::size_t i = static_cast<std::size_t>(input_chunk_count(body)[1]);
            in.feed(body, store->chunks[i] + store->used[i] - body);
            for (++i; i < store->chunks.size(); ++i)
                in.feed(store->chunks[i], static_cast<long>(store->used[i]));
        }
        SourceLine* tail = nullptr;
        SourceLine* lines = in.finish(&tail);
        if (lines) {
            if (doc->last_line)
                doc->last_line->next = lines;
            else
                doc->lines = lines;
            doc->last_line = tail;
        }
        doc->input = nullptr;
        delete store; // the lines hold the chunks their texts lie in
    }
    return doc->lines;
}

const char* doc_title(const Document* doc) {
    if (!doc)
        return nullptr;
    return doc->title ? line_visible_text(doc->title) : line_visible_text(doc->matter_title);
}
const char* doc_matter_title(const Document* doc) {
    return doc ? line_visible_text(doc->matter_title) : nullptr;
}
const char* doc_author(const Document* doc) { return doc ? line_visible_text(doc->author) : nullptr; }
const char* doc_date(const Document* doc) { return doc ? line_visible_text(doc->date) : nullptr; }

void doc_release_lines(Document* doc) {
    line_free(doc->title);
    line_free(doc->author);
    line_free(doc->date);
    line_free(doc->matter_title);
    line_free_list(doc->lines);
    delete doc->input;
    doc->title = doc->author = doc->date = doc->matter_title = nullptr;
    doc->lines = doc->last_line = nullptr;
    doc->input = nullptr;
}

} // namespace v2
} // namespace varnel
