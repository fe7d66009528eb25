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

// Where reading puts its lines: records and texts in slabs of their own,
// so that compiling can move a record without copying its text.  The input
// itself is read into chunks, and a line with nothing to drop or expand
// keeps its text there (its line feed becomes its terminator); only the
// other lines, and lines cut by a chunk's end, take a text of their own.
struct LineSlabs {
    SlabCursor records;
    SlabCursor texts;
};

// The input chunk being filled, held until the next one is taken.
struct InputChunk {
    char* data = nullptr;
    InputChunk() = default;
    ~InputChunk() { let_go(); }
    InputChunk(const InputChunk&) = delete;
    InputChunk& operator=(const InputChunk&) = delete;
    unsigned char* next(std::size_t* room) {
        let_go();
        data = input_chunk_new(room);
        return reinterpret_cast<unsigned char*>(data);
    }
    void let_go() {
        if (data)
            input_chunk_release(data);
        data = nullptr;
    }
};

// A line whose text stays in the input chunk where it was read: `bytes[n]`
// is its line feed.
SourceLine* line_in_place(unsigned char* bytes, int n, bool pipe, LineSlabs* slabs) {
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

void append_line(Document* doc, SourceLine* line) {
    if (doc->last_line)
        doc->last_line->next = line;
    else
        doc->lines = line;
    doc->last_line = line;
}

// The reading loop shared by every source: collects raw lines, keeps the
// title-block state and the byte budget.  A line that lies whole inside one
// chunk is made straight from the chunk; only a line cut by a chunk boundary
// goes through the scratch buffer.
struct LineAssembler {
    Document* doc;
    TextBuffer raw{};
    LineSlabs slabs{};
    InputChunk chunk{};
    int title_state = 0;
    long total = 0;   // text kept
    long charged = 0; // text and line records
    bool too_big = false;

    // A line cut by a chunk's end waits in `raw`: gone on every way out,
    // running out of memory included.
    ~LineAssembler() { buf_release(&raw); }

    void count_title(long kept, int first) {
        if (title_state >= 0 && title_state < 3)
            title_state = (kept > 0 && first == '%') ? title_state + 1 : -1;
    }

    bool within_budget(long kept) {
        total += kept;
        charged += kept + static_cast<long>(sizeof(SourceLine));
        if (total > DOC_MAX_BYTES || charged > DOC_MAX_LINE_MEMORY)
            too_big = true;
        return !too_big;
    }

    void end_line() {
        count_title(raw.size, raw.size > 0 ? static_cast<unsigned char>(raw.text[0]) : -1);
        add();
    }

    void add() {
        if (within_budget(raw.size))
            append_line(doc, make_line<true>(
                                 raw.text, raw.size,
                                 scan_line<true>(reinterpret_cast<const unsigned char*>(raw.text), raw.size),
                                 &slabs));
        raw.size = 0;
    }

    // A whole line (its line feed excluded, at bytes[n]) straight from the
    // input chunk.
    void whole_line(unsigned char* bytes, int n, LineScan scan) {
        // Without odd bytes, reading keeps every byte of the line, in place.
        RawSummary sum = scan.odd ? summarize(bytes, n) : RawSummary{n, n > 0 ? bytes[0] : -1};
        count_title(sum.kept, sum.first);
        if (within_budget(sum.kept))
            append_line(doc, scan.odd ? make_line<true>(reinterpret_cast<const char*>(bytes), n, scan, &slabs)
                                      : line_in_place(bytes, n, scan.pipe, &slabs));
    }

    // Input read into `chunk`, which lines may keep their text in.
    void feed(unsigned char* input, long n) {
        const unsigned char* bytes = input;
        const unsigned char* end = bytes + n;
        // The next odd byte and the next '|' at or after the line being read
        // (or `end`): found far ahead once instead of looked for in each line.
        const unsigned char* odd_at = bytes;
        const unsigned char* pipe_at = bytes;
        bool odd_known = false;
        bool pipe_known = false;
        while (bytes < end && !too_big) {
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
                    whole_line(input + (bytes - input), static_cast<int>(stop - bytes),
                               LineScan{odd_at < stop, pipe_at < stop});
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
            if (raw.size > DOC_MAX_BYTES)
                too_big = true;
            if (bytes == end)
                break;
            if (*bytes == '\n')
                end_line();
            ++bytes; // the line feed, or a dropped byte
        }
    }
    bool finish(FlagWord flags) {
        if (raw.size > 0 && !too_big)
            add();
        chunk.let_go(); // what remains of it belongs to its lines
        buf_release(&raw);
        if (too_big) {
            doc_release_lines(doc);
            return false;
        }
        if (title_state == 3 && !(flags & (NO_HEADER | STRICT))) {
            doc->title = doc->lines;
            doc->author = doc->title->next;
            doc->date = doc->author->next;
            doc->lines = doc->date->next;
            doc->title->next = doc->author->next = doc->date->next = nullptr;
            line_drop_first(doc->title);
            line_drop_first(doc->author);
            line_drop_first(doc->date);
        }
        return true;
    }
};

} // namespace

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
    doc->tab_stop = 4;
    LineAssembler in{doc};
    for (;;) {
        std::size_t room = 0;
        unsigned char* chunk = in.chunk.next(&room);
        std::size_t n = 0;
        int c = 0;
        while (n < room && (c = reader(arg)) != -1)
            chunk[n++] = static_cast<unsigned char>(c);
        in.feed(chunk, static_cast<long>(n));
        if (c == -1 || in.too_big)
            break;
    }
    return in.finish(flags);
}

bool doc_read_lines_stream(Document* doc, std::FILE* stream, FlagWord flags) {
    flags &= READ_MASK;
    doc->tab_stop = 4;
    LineAssembler in{doc};
    for (;;) {
        std::size_t room = 0;
        unsigned char* chunk = in.chunk.next(&room);
        const std::size_t n = std::fread(chunk, 1, room, stream);
        in.feed(chunk, static_cast<long>(n));
        // A short count is the end of the input or an error.
        if (in.too_big || n < room)
            break;
    }
    return in.finish(flags);
}

bool doc_read_lines_string(Document* doc, const char* text, int length, FlagWord flags) {
    flags &= READ_MASK;
    doc->tab_stop = 4;
    LineAssembler in{doc};
    // The text is copied chunk by chunk, so its lines can keep their bytes
    // where the copy put them.
    long left = text && length > 0 ? length : 0;
    while (left > 0 && !in.too_big) {
        std::size_t room = 0;
        unsigned char* chunk = in.chunk.next(&room);
        const long n = left < static_cast<long>(room) ? left : static_cast<long>(room);
        std::memcpy(chunk, text, static_cast<std::size_t>(n));
        in.feed(chunk, n);
        text += n;
        left -= n;
    }
    return in.finish(flags);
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
    doc->title = doc->author = doc->date = doc->matter_title = nullptr;
    doc->lines = doc->last_line = nullptr;
}

} // namespace v2
} // namespace varnel
