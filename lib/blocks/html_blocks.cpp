// HTML blocks: the table of block-level tag names (built in, plus names the
// caller adds), recognising a line that opens an HTML block or comment, and
// finding where the block ends by counting nested elements of its name.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "blocks/internal.hpp"

namespace varnel {
inline namespace v2 {

namespace {

constexpr BlockTag BUILTIN_TAGS[] = {
    {"P", 1, 0},       {"DL", 2, 0},      {"H1", 2, 0},        {"H2", 2, 0},          {"H3", 2, 0},
    {"H4", 2, 0},      {"H5", 2, 0},      {"H6", 2, 0},        {"HR", 2, 1},          {"OL", 2, 0},
    {"UL", 2, 0},      {"BDO", 3, 0},     {"DFN", 3, 0},       {"DIV", 3, 0},         {"MAP", 3, 0},
    {"PRE", 3, 0},     {"WBR", 3, 0},     {"XMP", 3, 0},       {"NOBR", 4, 0},        {"STYLE", 5, 0},
    {"TABLE", 5, 0},   {"CENTER", 6, 0},  {"IFRAME", 6, 0},    {"OBJECT", 6, 0},      {"SCRIPT", 6, 0},
    {"ADDRESS", 7, 0}, {"LISTING", 7, 0}, {"PLAINTEXT", 9, 0}, {"BLOCKQUOTE", 10, 0},
};
constexpr int BUILTIN_COUNT = sizeof BUILTIN_TAGS / sizeof BUILTIN_TAGS[0];
constexpr int STYLE_INDEX = 19;

constexpr int tag_order(const BlockTag& a, const BlockTag& b) {
    if (a.length != b.length)
        return a.length - b.length;
    for (int i = 0; i < a.length; ++i) {
        int x = ch_tolower(static_cast<unsigned char>(a.name[i]));
        int y = ch_tolower(static_cast<unsigned char>(b.name[i]));
        if (x != y)
            return x - y;
    }
    return 0;
}

constexpr bool builtin_table_sound() {
    for (int i = 0; i < BUILTIN_COUNT; ++i) {
        int n = 0;
        while (BUILTIN_TAGS[i].name[n])
            ++n;
        if (n != BUILTIN_TAGS[i].length)
            return false;
        if (i > 0 && tag_order(BUILTIN_TAGS[i - 1], BUILTIN_TAGS[i]) >= 0)
            return false;
    }
    return true;
}

static_assert(BUILTIN_COUNT == 29, "29 built-in block tags");
static_assert(builtin_table_sound(), "built-in tags must be sorted for binary search");
static_assert(BUILTIN_TAGS[STYLE_INDEX].length == 5 && BUILTIN_TAGS[STYLE_INDEX].name[0] == 'S');

int compare_entries(const void* a, const void* b) {
    return tag_compare(static_cast<const BlockTag*>(a), static_cast<const BlockTag*>(b));
}

const BlockTag* search(const BlockTag* table, int count, const char* name, int length) {
    if (count <= 0)
        return nullptr;
    const BlockTag key{name, length, 0};
    return static_cast<const BlockTag*>(
        std::bsearch(&key, table, static_cast<std::size_t>(count), sizeof(BlockTag), compare_entries));
}

} // namespace

// Tags the caller added, names borrowed from the caller.  The process-wide
// table is never changed in place: every change publishes a new one, kept
// sorted, and each compile holds the table it started with, so threads may
// add and clear tags while others compile, and a compile never sees a
// half-made table or loses an entry it was using.
struct ExtraTags {
    std::vector<BlockTag> items; // sorted by tag_compare, no two equal
};

namespace {

std::mutex extra_lock;                          // guards extra_current
std::shared_ptr<const ExtraTags> extra_current; // null while none is added
// The table of this thread's compile (null: none added), while one runs.
thread_local const ExtraTags* t_compile_extra = nullptr;
thread_local bool t_compiling = false;

std::shared_ptr<const ExtraTags> extra_now() {
    std::lock_guard<std::mutex> hold(extra_lock);
    return extra_current;
}

const BlockTag* search_extra(const ExtraTags* extra, const char* name, int length) {
    if (!extra)
        return nullptr;
    return search(extra->items.data(), static_cast<int>(extra->items.size()), name, length);
}

} // namespace

ExtraTagsScope::ExtraTagsScope()
    : held_(extra_now()), saved_(t_compile_extra), saved_compiling_(t_compiling) {
    t_compile_extra = held_.get();
    t_compiling = true;
}

ExtraTagsScope::~ExtraTagsScope() {
    t_compile_extra = saved_;
    t_compiling = saved_compiling_;
}

const BlockTag COMMENT_TAG = {"!--", 3, 0};

int tag_compare(const BlockTag* a, const BlockTag* b) { return tag_order(*a, *b); }

const BlockTag* tag_lookup(const char* name, int length) {
    if (!name || length <= 0)
        return nullptr;
    if (const BlockTag* tag = search(BUILTIN_TAGS, BUILTIN_COUNT, name, length))
        return tag;
    if (t_compiling)
        return search_extra(t_compile_extra, name, length);
    // Outside a compile the entry found stays valid until the table changes.
    return search_extra(extra_now().get(), name, length);
}

bool tag_is_style(const BlockTag* tag) { return tag == &BUILTIN_TAGS[STYLE_INDEX]; }

void tag_define(const char* name, int self_closing) {
    if (!name)
        return;
    const std::size_t n = std::strlen(name);
    if (n == 0 || n > 0x7fffffff)
        return;
    const BlockTag tag{name, static_cast<int>(n), self_closing};
    std::lock_guard<std::mutex> hold(extra_lock);
    if (search(BUILTIN_TAGS, BUILTIN_COUNT, name, tag.length) ||
        search_extra(extra_current.get(), name, tag.length))
        return;
    auto grown = std::make_shared<ExtraTags>();
    if (extra_current)
        grown->items = extra_current->items;
    auto at = std::lower_bound(grown->items.begin(), grown->items.end(), tag,
                               [](const BlockTag& a, const BlockTag& b) { return tag_order(a, b) < 0; });
    grown->items.insert(at, tag);
    extra_current = std::move(grown);
}

// The table is kept sorted by tag_define; sorting it again changes nothing.
void tag_sort_extra() {}

void tag_clear_extra() {
    std::shared_ptr<const ExtraTags> gone;
    {
        std::lock_guard<std::mutex> hold(extra_lock);
        gone = std::move(extra_current);
    }
    // Freed here, or by the last compile still holding it.
}

// ---------------------------------------------------------------- lines

void line_split(SourceLine* line, int position) {
    if (position < 0 || position >= line->size)
        return;
    SourceLine* rest = line_new(line->text + position, line->size - position);
    rest->flags |= LINE_SPLIT;
    rest->next = line->next;
    line->next = rest;
    line->size = position;
    line->flags &= ~(LINE_SHAPE_KNOWN | LINE_NO_TERMS);
}

namespace {

// Moves `pos` past the next `wanted` byte of `line` at or after it; false,
// with `pos` unchanged, when the rest of the line holds none.
bool find_in_line(const SourceLine* line, int& pos, char wanted) {
    if (pos >= line->size)
        return false;
    const void* hit = std::memchr(line->text + pos, wanted, static_cast<std::size_t>(line->size - pos));
    if (!hit)
        return false;
    pos = static_cast<int>(static_cast<const char*>(hit) - line->text) + 1;
    return true;
}

// A position in a chain of lines; reading joins the lines with no
// separator.  The chain is walked through its links, or (Pulled) made one
// line at a time, each line freed once it is passed.
template <bool Pulled> struct Cursor {
    SourceLine* line;
    int pos = 0;
    LinePuller* pull = nullptr;
    long index = 0;     // lines passed
    bool owned = false; // the line is the cursor's to free

    ~Cursor() {
        if (owned)
            line_free(line);
    }
    void next_line() {
        if constexpr (Pulled) {
            SourceLine* done = owned ? line : nullptr;
            line = nullptr;
            line_free(done);
            line = pull->make_next();
            owned = true;
        } else {
            line = line->next;
        }
        pos = 0;
        ++index;
    }
    int getc() {
        while (line) {
            if (pos < line->size)
                return static_cast<unsigned char>(line->text[pos++]);
            next_line();
        }
        return -1;
    }
    // Moves past the next `wanted` byte and returns it, or -1 when no line
    // holds one (the cursor is then exhausted, as with getc).
    int find(char wanted) {
        while (line) {
            if (find_in_line(line, pos, wanted))
                return static_cast<unsigned char>(wanted);
            next_line();
        }
        return -1;
    }
};

// A position in the text of a line made already (`first`) and then in the
// kept text after it, read as a chain of the lines reading would make:
// joined with no separator, the bytes reading drops left out, a tab read as
// a blank (the block's end is found the same whatever its width).  Nothing
// is made; `index` counts the lines passed.
struct TextCursor {
    const SourceLine* line; // `first` while in it, then null
    int pos = 0;
    const InputStore* in = nullptr;
    const unsigned char* at = nullptr; // next kept-text byte
    const unsigned char* end = nullptr;
    long index = 0;         // lines passed, unless `uncounted`
    bool uncounted = false; // find() passed line feeds; lines() counts them

    // The line the cursor stands in (0: `first`), counted from the text.
    long lines(const unsigned char* from) const {
        if (!uncounted)
            return index;
        if (line)
            return 0;
        long n = 1;
        const unsigned char* p = from;
        while (p) {
            const unsigned char* stop = input_data_end(in, p);
            const bool here = at > p && at <= stop; // same chunk (at may be its end)
            const unsigned char* to = here ? at - 1 : stop;
            for (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(to - p)); nl;
                 nl = std::memchr(p, '\n', static_cast<std::size_t>(to - p))) {
                ++n;
                p = static_cast<const unsigned char*>(nl) + 1;
            }
            if (here)
                break;
            p = input_after(in, stop - 1);
        }
        return n;
    }

    static bool dropped(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f; }
    // Moves to the next chunk when the current one is used up; false at the end.
    bool more() {
        while (at && at == end) {
            at = input_after(in, end - 1);
            end = at ? input_data_end(in, at) : nullptr;
        }
        return at != nullptr;
    }
    int getc() {
        if (line) {
            if (pos < line->size)
                return static_cast<unsigned char>(line->text[pos++]);
            line = nullptr;
            ++index;
        }
        while (more()) {
            const unsigned char c = *at++;
            if (c == '\n')
                ++index;
            else if (!dropped(c))
                return c == '\t' ? ' ' : c;
        }
        return -1;
    }
    int find(char wanted) {
        if (line) {
            if (find_in_line(line, pos, wanted))
                return static_cast<unsigned char>(wanted);
            line = nullptr;
            ++index;
        }
        // The lines passed here are counted only once the end is found.
        uncounted = true;
        while (more()) {
            const void* hit = std::memchr(at, wanted, static_cast<std::size_t>(end - at));
            at = hit ? static_cast<const unsigned char*>(hit) + 1 : end;
            if (hit)
                return static_cast<unsigned char>(wanted);
        }
        return -1;
    }
};

// The line holding "-->" in the chain TextCursor reads, or -1.
long comment_end_in_text(TextCursor& cursor) {
    int state = 0; // '-' bytes just read in this line
    if (cursor.line) {
        const SourceLine* line = cursor.line;
        for (int i = 0; i + 3 <= line->size; ++i)
            if (line->text[i] == '-' && line->text[i + 1] == '-' && line->text[i + 2] == '>')
                return 0;
        cursor.line = nullptr;
        cursor.index = 1;
    }
    while (cursor.more()) {
        const unsigned char c = *cursor.at++;
        if (c == '\n') {
            ++cursor.index;
            state = 0;
        } else if (TextCursor::dropped(c)) {
            continue;
        } else if (c == '-') {
            ++state;
        } else {
            if (c == '>' && state >= 2)
                return cursor.index;
            state = 0;
        }
    }
    return -1;
}

// The block's end for a comment: the line holding "-->" (the cursor is
// left after it), false when none does.
template <bool Pulled> bool comment_end(Cursor<Pulled>& cursor) {
    for (; cursor.line; cursor.next_line()) {
        const SourceLine* line = cursor.line;
        for (int i = 0; i + 3 <= line->size; ++i)
            if (line->text[i] == '-' && line->text[i + 1] == '-' && line->text[i + 2] == '>') {
                cursor.pos = i + 3;
                return true;
            }
    }
    return false;
}

// The block's end for a paired tag: the cursor is left after the '>' that
// ends the matching closing tag; false when there is none.
template <typename Cursor> bool tag_end(Cursor& cursor, const BlockTag* tag) {
    int depth = 0;
    for (;;) {
        int c = cursor.find('<');
        if (c < 0)
            return false;
        c = cursor.getc();
        if (c == '!') {
            if (cursor.getc() == '-' && cursor.getc() == '-') {
                // Skip to "-->"; bytes used by a failed test are not looked at again.
                for (;;) {
                    c = cursor.getc();
                    if (c < 0)
                        break;
                    if (c == '-' && cursor.getc() == '-' && cursor.getc() == '>')
                        break;
                }
            }
            continue;
        }
        const bool closing = c == '/';
        if (closing)
            c = cursor.getc();
        int i = 0;
        while (i < tag->length && ch_toupper(c) == static_cast<unsigned char>(tag->name[i])) {
            c = cursor.getc();
            ++i;
        }
        if (i < tag->length || ch_alnum(c))
            continue;
        depth += closing ? -1 : 1;
        if (depth != 0)
            continue;
        while (c >= 0 && c != '>')
            c = cursor.getc();
        return c >= 0;
    }
}

// Ends the block after `last`, split right after byte `pos`; returns what follows.
SourceLine* close_block(SourceLine* last, int pos) {
    line_split(last, pos);
    SourceLine* after = last->next;
    last->next = nullptr;
    return after;
}

} // namespace

int line_cursor_getc(LineCursor* cursor) {
    Cursor<false> c{cursor->line, cursor->pos};
    const int byte = c.getc();
    cursor->line = c.line;
    cursor->pos = c.pos;
    return byte;
}

// ---------------------------------------------------------------- blocks

const BlockTag* html_block_tag(const SourceLine* line) {
    if (!line || line->size < 3 || line->text[0] != '<')
        return nullptr;
    if (line->size >= 4 && std::memcmp(line->text + 1, "!--", 3) == 0)
        return &COMMENT_TAG;
    int end = 1;
    while (end < line->size) {
        unsigned char c = static_cast<unsigned char>(line->text[end]);
        if (c == '>' || c == '/' || ch_space(c))
            break;
        ++end;
    }
    return tag_lookup(line->text + 1, end - 1);
}

SourceLine* html_block_end(Block* block, const BlockTag* tag, bool* unclosed) {
    *unclosed = false;
    SourceLine* first = block->lines;
    if (tag != &COMMENT_TAG && tag->self_closing) {
        SourceLine* after = first->next;
        first->next = nullptr;
        return after;
    }
    Cursor<false> cursor{first};
    if (tag == &COMMENT_TAG ? comment_end(cursor) : tag_end(cursor, tag))
        return close_block(cursor.line, cursor.pos);
    *unclosed = true;
    return nullptr;
}

long html_block_length(SourceLine* first, const BlockTag* tag, LinePuller* pull) {
    if (tag != &COMMENT_TAG && tag->self_closing)
        return 1;
    TextCursor cursor{first};
    cursor.in = pull->maker->input();
    cursor.at = pull->rest;
    cursor.end = cursor.at ? input_data_end(cursor.in, cursor.at) : nullptr;
    if (tag == &COMMENT_TAG) {
        const long line = comment_end_in_text(cursor);
        return line < 0 ? -1 : line + 1;
    }
    return tag_end(cursor, tag) ? cursor.lines(pull->rest) + 1 : -1;
}

} // namespace v2
} // namespace varnel
