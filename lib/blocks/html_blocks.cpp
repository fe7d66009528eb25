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
    rest->next = line->next;
    line->next = rest;
    line->size = position;
    line->flags &= ~(LINE_SHAPE_KNOWN | LINE_NO_TERMS);
}

int line_cursor_getc(LineCursor* cursor) {
    while (cursor->line) {
        if (cursor->pos < cursor->line->size)
            return static_cast<unsigned char>(cursor->line->text[cursor->pos++]);
        cursor->line = cursor->line->next;
        cursor->pos = 0;
    }
    return -1;
}

namespace {

// Moves the cursor past the next `wanted` byte and returns it, or -1 when
// no line holds one (the cursor is then exhausted, as with getc).
int line_cursor_find(LineCursor* cursor, char wanted) {
    while (cursor->line) {
        const SourceLine* line = cursor->line;
        if (cursor->pos < line->size) {
            const void* hit = std::memchr(line->text + cursor->pos, wanted,
                                          static_cast<std::size_t>(line->size - cursor->pos));
            if (hit) {
                cursor->pos = static_cast<int>(static_cast<const char*>(hit) - line->text) + 1;
                return static_cast<unsigned char>(wanted);
            }
        }
        cursor->line = cursor->line->next;
        cursor->pos = 0;
    }
    return -1;
}

} // namespace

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

namespace {

// Ends the block after `last`, split right after byte `pos`; returns what follows.
SourceLine* close_block(SourceLine* last, int pos) {
    line_split(last, pos);
    SourceLine* after = last->next;
    last->next = nullptr;
    return after;
}

SourceLine* html_comment_end(Block* block, bool* unclosed) {
    *unclosed = false;
    for (SourceLine* line = block->lines; line; line = line->next) {
        for (int i = 0; i + 3 <= line->size; ++i)
            if (line->text[i] == '-' && line->text[i + 1] == '-' && line->text[i + 2] == '>')
                return close_block(line, i + 3);
    }
    *unclosed = true;
    return nullptr;
}

} // namespace

SourceLine* html_block_end(Block* block, const BlockTag* tag, bool* unclosed) {
    *unclosed = false;
    if (tag == &COMMENT_TAG)
        return html_comment_end(block, unclosed);
    SourceLine* first = block->lines;
    if (tag->self_closing) {
        SourceLine* after = first->next;
        first->next = nullptr;
        return after;
    }
    LineCursor cursor{first, 0};
    int depth = 0;
    for (;;) {
        int c = line_cursor_find(&cursor, '<');
        if (c < 0)
            break;
        c = line_cursor_getc(&cursor);
        if (c == '!') {
            if (line_cursor_getc(&cursor) == '-' && line_cursor_getc(&cursor) == '-') {
                // Skip to "-->"; bytes used by a failed test are not looked at again.
                for (;;) {
                    c = line_cursor_getc(&cursor);
                    if (c < 0)
                        break;
                    if (c == '-' && line_cursor_getc(&cursor) == '-' && line_cursor_getc(&cursor) == '>')
                        break;
                }
            }
            continue;
        }
        const bool closing = c == '/';
        if (closing)
            c = line_cursor_getc(&cursor);
        int i = 0;
        while (i < tag->length && ch_toupper(c) == static_cast<unsigned char>(tag->name[i])) {
            c = line_cursor_getc(&cursor);
            ++i;
        }
        if (i < tag->length || ch_alnum(c))
            continue;
        depth += closing ? -1 : 1;
        if (depth != 0)
            continue;
        while (c >= 0 && c != '>')
            c = line_cursor_getc(&cursor);
        if (c < 0)
            break;
        return close_block(cursor.line, cursor.pos);
    }
    *unclosed = true;
    return nullptr;
}

} // namespace v2
} // namespace varnel
