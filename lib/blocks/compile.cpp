// The block tree builder: the compile entry, the top-level pass that separates
// HTML blocks and reference definitions from Markdown, the block pass with
// its paragraph wrapping, and the builders of code blocks, rules, quotes
// (with divquote labels), headers and paragraphs (with centring, tables).
// Every line ends up owned by exactly one block or freed.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "blocks/internal.hpp"
#include "inline/inline.hpp"

namespace varnel {
inline namespace v2 {

namespace {

// While a document compiles, its blocks are cut in order from slabs (one
// allocation per region of slabs instead of one per block).
//
// Compiling also moves the line records of each finished top-level block
// into slabs of their own, in document order (texts stay where they are).
// Records of lines that compiling dropped (blank lines between blocks,
// definitions, rules: about a quarter of a typical document) then stop
// holding the slabs reading filled, which go as compiling passes them and
// are used again for the moved records and the blocks.
struct BlockSlabs {
    SlabCursor blocks;
    SlabCursor lines;
    std::vector<Block*> walk;
    int depth = 0; // compiles running on this thread
};
thread_local BlockSlabs t_block_slabs;

} // namespace

// Blocks made inside a scope come from slabs; the last scope to end lets
// its slabs go once their blocks and lines are freed.
BlockSlabScope::BlockSlabScope() { ++t_block_slabs.depth; }

BlockSlabScope::~BlockSlabScope() {
    BlockSlabs& s = t_block_slabs;
    if (--s.depth == 0) {
        s.blocks.finish();
        s.lines.finish();
        std::vector<Block*>().swap(s.walk);
    }
}

namespace {

// Moves the record of each slab line of the chain at `link` into `into`,
// fields unchanged; the text stays where reading put it.
void move_lines(SourceLine** link, SlabCursor& into) {
    while (SourceLine* line = *link) {
        void* room = nullptr;
        if (line->flags & LINE_IN_SLAB) {
            into.take(sizeof(SourceLine), 0, &room, nullptr);
            SourceLine* copy = new (room) SourceLine(*line);
            *link = copy;
            slab_release(line);
            line = copy;
        }
        link = &line->next;
    }
}

// Moves the lines of a finished block and of everything under it, in
// document order (the walk is explicit: trees may be a thousand deep).
void keep_block_lines(Block* block) {
    BlockSlabs& s = t_block_slabs;
    if (s.depth == 0)
        return;
    if (!block->children) { // most blocks: a paragraph, header or code
        move_lines(&block->lines, s.lines);
        return;
    }
    std::vector<Block*>& walk = s.walk;
    walk.clear();
    walk.push_back(block);
    while (!walk.empty()) {
        Block* b = walk.back();
        walk.pop_back();
        move_lines(&b->lines, s.lines);
        const std::size_t mark = walk.size();
        for (Block* child = b->children; child; child = child->next)
            walk.push_back(child);
        std::reverse(walk.begin() + static_cast<std::ptrdiff_t>(mark), walk.end());
    }
}

} // namespace

Block* block_new(BlockChain* chain, SourceLine* lines, BlockKind kind) {
    BlockSlabs& s = t_block_slabs;
    void* room = nullptr;
    const bool in_slab = s.depth > 0 && s.blocks.take(sizeof(Block), 0, &room, nullptr);
    Block* block = new (in_slab ? room : mem_alloc(sizeof(Block))) Block{};
    block->in_slab = in_slab;
    block->lines = lines;
    block->kind = kind;
    if (chain->last)
        chain->last->next = block;
    else
        chain->first = block;
    chain->last = block;
    return block;
}

namespace {

SourceLine* line_drop_blank_run(SourceLine* line, int* count) {
    int dropped = 0;
    while (line && line_is_blank(line)) {
        SourceLine* next = line->next;
        line_free(line);
        line = next;
        ++dropped;
    }
    if (line && count)
        *count = dropped;
    return line;
}

// ---------------------------------------------------------------- builders

SourceLine* block_build_code(Block* block) {
    SourceLine* line = block->lines;
    for (;;) {
        line_cut(line, line->size >= 4 ? 4 : 0);
        SourceLine* next = line_skip_empty(line->next);
        if (!next || next->indent <= 3) {
            line_drop_until(line, next);
            return next;
        }
        line = next; // blank lines in between stay, unchanged
    }
}

// Builds a fenced code block from its opening line; returns the line after
// the closing fence, or null when the fence runs to the end of the lines.
SourceLine* block_build_fence(Block* block, const Fence& fence) {
    SourceLine* opening = block->lines;
    if (fence.info < fence.info_end) {
        const int word_end = std::min(line_skip_word(opening, fence.info), fence.info_end);
        const std::size_t n = static_cast<std::size_t>(word_end - fence.info);
        block->label = static_cast<char*>(mem_alloc(n + 1));
        std::memcpy(block->label, opening->text + fence.info, n);
        block->label[n] = '\0';
    }
    SourceLine* first = nullptr;
    SourceLine* last = nullptr;
    SourceLine* line = opening->next;
    while (line && !line_closes_fence(line, fence)) {
        line_cut(line, std::min(fence.indent, line->indent));
        line->flags &= ~LINE_NO_TERMS;
        if (last)
            last->next = line;
        else
            first = line;
        last = line;
        line = line->next;
    }
    SourceLine* after = nullptr;
    if (line) {
        after = line->next;
        line_free(line);
    }
    if (last)
        last->next = nullptr;
    line_free(opening);
    block->lines = first;
    return after;
}

// Builds the label text of a divquote from its marker line.
char* divquote_label(const SourceLine* marker) {
    const int p = line_skip_blank(marker, 0);
    const int prefix = label_prefix_length(marker->text + p + 1);
    const char* word = prefix == 3 ? "id" : "class";
    const int name = p + 1 + prefix;
    const int length = marker->size - 1 - name;
    const std::size_t room = std::strlen(word) + static_cast<std::size_t>(marker->size) + 4;
    char* label = static_cast<char*>(mem_alloc(room));
    std::snprintf(label, room, "%s=\"%.*s\"", word, length, marker->text + name);
    return label;
}

SourceLine* block_build_quote(Block* block, FlagWord flags) {
    SourceLine* line = block->lines;
    SourceLine* after = nullptr;
    for (;;) {
        if (line_is_quote(line)) {
            int cut = line->indent + 1;
            if (cut < line->size && line->text[cut] == ' ')
                ++cut;
            line_cut(line, cut);
        }
        line->flags &= ~(LINE_SHAPE_KNOWN | LINE_NO_TERMS);
        SourceLine* next = line_skip_empty(line->next);
        bool gap = next && next != line->next;
        if (!next || (gap && (!line_is_quote(next) || line_is_divquote_marker(next, 1, flags)))) {
            // The label is made while the block still holds every line it
            // was given, the ones after the quote included.
            if (line_is_divquote_marker(block->lines, 0, flags))
                block->label = divquote_label(block->lines);
            line_drop_until(line, next);
            after = next;
            break;
        }
        line = next;
    }
    if (block->label) {
        SourceLine* first = block->lines;
        block->lines = first->next;
        line_free(first);
    }
    return after;
}

SourceLine* block_build_header(Block* block, HeaderStyle style) {
    SourceLine* line = block->lines;
    if (style == HEADER_UNDERLINE) {
        SourceLine* underline = line->next;
        if (!(underline->flags & LINE_SHAPE_KNOWN))
            line_scan_shape(underline);
        block->level = underline->shape == SHAPE_EQUALS ? 1 : 2;
        SourceLine* after = underline->next;
        line_free(underline);
        line->next = nullptr;
        return after;
    }
    const char mark = line->text[0];
    const int n = skip_byte(line->text, 0, std::min(6, line->size - 1), mark);
    block->level = static_cast<std::int8_t>(n); // 1 to 6
    line_remove_prefix(line, skip_bytes(SPACE_BYTES, line->text, n, line->size));
    line->size = trim_byte(line->text, 1, line->size, '#');
    line->size = trim_bytes(SPACE_BYTES, line->text, 0, line->size);
    SourceLine* after = line->next;
    line->next = nullptr;
    return after;
}

int block_center_paragraph(SourceLine* first, SourceLine* last) {
    if (last->size > 2 && first->size >= 2 && first->text[0] == '-' && first->text[1] == '>' &&
        last->text[last->size - 2] == '<' && last->text[last->size - 1] == '-') {
        line_remove_prefix(first, 2);
        last->size -= 2;
        last->flags &= ~LINE_SHAPE_KNOWN;
        return ALIGN_CENTER;
    }
    return ALIGN_BARE;
}

// `flat`: only blank lines, rules and headers end the paragraph (used where
// nesting is no longer allowed, so quote and list lines join the text).
SourceLine* block_build_paragraph(Block* block, bool top_level, FlagWord flags, bool flat = false) {
    SourceLine* line = block->lines;
    for (;;) {
        SourceLine* next = line->next;
        bool stop = !next || (flat ? line_ends_paragraph(next) || line_opens_fence(next, flags, nullptr)
                                   : line_stops_paragraph(next, top_level, flags));
        if (stop) {
            block->align = static_cast<std::int8_t>(block_center_paragraph(block->lines, line));
            line->next = nullptr;
            return next;
        }
        line = next;
    }
}

} // namespace

// ---------------------------------------------------------------- block pass

namespace {

// One step of the block pass: builds the block at pass->line, appended to
// the chain, and moves the pass past it and the blank lines after it.
// pass->line holds, at every point where the step may allocate, exactly
// the lines no block holds: should the step fail, the caller frees those
// and the chain (CompileGuard).
Block* block_pass_step(BlockPass* pass, BlockChain* chain) {
    const FlagWord flags = pass->flags;
    const bool top_level = pass->top_level;
    const int depth = pass->depth;
    // Quotes put their children one level down, lists two (list, item).
    const bool nest = depth + 2 <= MAX_BLOCK_DEPTH;
    SourceLine* line = pass->line;
    Block* block = nullptr;
    SourceLine* rest = nullptr;
    HeaderStyle style = HEADER_HASH;
    int clip = 0;
    BlockKind kind = BLOCK_NONE;
    ListStart start = START_NONE;
    Fence fence{};
    // The flag is tested here too: most documents are compiled without it,
    // and the test is asked of every block and of every paragraph line.
    if ((flags & FENCED_CODE) && line_opens_fence(line, flags, &fence)) {
        block = block_new(chain, line, BLOCK_FENCED_CODE);
        pass->line = nullptr; // the block holds them
        rest = block_build_fence(block, fence);
    } else if (line_is_code(line)) {
        if (flags & VNL_1_COMPAT)
            line_trim_end(line);
        block = block_new(chain, line, BLOCK_CODE);
        pass->line = nullptr;
        rest = block_build_code(block);
    } else if (line_is_rule(line)) {
        block = block_new(chain, nullptr, BLOCK_RULE);
        rest = line->next;
        line_free(line);
    } else if (nest && (start = line_list_start(line, flags, &clip, &kind)) != START_NONE) {
        block = block_new(chain, line, start == START_DEFLIST ? BLOCK_DEFLIST : kind);
        pass->line = nullptr;
        rest = start == START_DEFLIST ? block_build_deflist(block, clip, flags, depth)
                                      : block_build_list(block, clip, flags, depth);
    } else if (nest && line_is_quote(line)) {
        block = block_new(chain, line, BLOCK_QUOTE);
        pass->line = nullptr;
        rest = block_build_quote(block, flags);
        pass->line = rest;
        SourceLine* quoted = block->lines;
        block->lines = nullptr; // compiling them takes them
        block->children = block_compile(quoted, true, flags, depth + 1);
    } else if (line_is_header(line, &style)) {
        block = block_new(chain, line, BLOCK_HEADER);
        pass->line = nullptr;
        rest = block_build_header(block, style);
    } else {
        block = block_new(chain, line, BLOCK_PARAGRAPH);
        pass->line = nullptr;
        rest = block_build_paragraph(block, top_level, flags, !nest);
        if (lines_form_table(flags, block->lines))
            block->kind = BLOCK_TABLE;
    }
    ++pass->count;
    if ((top_level || pass->before > 0) && block->align == ALIGN_BARE)
        block->align = ALIGN_PLAIN;
    int carry = (top_level || pass->count > 1) ? 1 : 0;
    pass->line = line_drop_blank_run(rest, &carry);
    if (carry != 0 && block->align == ALIGN_BARE)
        block->align = ALIGN_PLAIN;
    pass->before = carry;
    if (depth == 1 && pass->keep_lines)
        keep_block_lines(block);
    return block;
}

BlockPass pass_over(SourceLine* lines, bool top_level, FlagWord flags, int depth, bool keep_lines) {
    BlockPass pass{nullptr, flags, top_level, depth, keep_lines, 0, 0};
    pass.line = line_drop_blank_run(lines, &pass.before);
    return pass;
}

} // namespace

Block* block_compile(SourceLine* lines, bool top_level, FlagWord flags, int depth) {
    BlockChain chain{};
    BlockPass pass = pass_over(lines, top_level, flags, depth, true);
    CompileGuard guard(&chain, &pass.line);
    while (pass.line)
        block_pass_step(&pass, &chain);
    guard.dismiss();
    return chain.first;
}

namespace {

thread_local int t_window_lines = 0;
constexpr int WINDOW_LINES = 1024;

int window_lines() { return t_window_lines > 0 ? t_window_lines : WINDOW_LINES; }

// Where a line to make lies: in a deferred group's item (a span record or
// a line made apart), or with no item, in the kept text up to its end.
struct LinePos {
    const SourceLine* item;
    const unsigned char* at; // the line's start in the kept text; null for a line made apart
    int left;                // lines of the item's span from this one on; -1 with no item
};

bool pos_at_end(const LinePos& p) { return !p.item && !p.at; }

LinePos item_start(const SourceLine* item) {
    if (!item)
        return LinePos{nullptr, nullptr, 0};
    if (item->flags & LINE_SPAN)
        return LinePos{item, reinterpret_cast<const unsigned char*>(item->text), item->size};
    return LinePos{item, nullptr, 1};
}

struct WindowLine {
    SourceLine* line;
    LinePos pos;
};

// Lines made together from kept text: at least `want` of them, and then up
// to a blank line or the end.  Every line test looks past a line only to
// lines that directly follow it (underlines, definition terms) or to the
// next line that is not blank; so a block built from a window that does not
// reach the window's end, with a line left after it, is the block the whole
// text gives, and the lines after it have cached nothing false.  A block
// that reaches the end is built again from a larger window.
struct Window {
    std::vector<WindowLine> lines;
    LinePos end{};       // where the line after the window lies
    bool at_end = false; // nothing lies after the window

    // The chain of lines made from `from`, now the caller's.
    // `to_blank`: after `want` lines, up to a blank line (the block pass
    // needs it; the top-level pass looks one line ahead at most).
    SourceLine* open(LineMaker& maker, LinePos from, int want, bool to_blank = true) {
        lines.clear();
        SourceLine* first = nullptr;
        SourceLine* last = nullptr;
        LinePos p = from;
        bool blank = !to_blank;
        try {
            while (!pos_at_end(p) && (static_cast<int>(lines.size()) < want || !blank)) {
                const LinePos here = p;
                SourceLine* line = nullptr;
                if (p.at) {
                    line = maker.make(&p.at);
                    if (p.left > 0)
                        --p.left;
                    if (!p.at || p.left == 0)
                        p = p.item ? item_start(p.item->next) : LinePos{nullptr, nullptr, 0};
                } else {
                    line = line_new(p.item->text, p.item->size);
                    p = item_start(p.item->next);
                }
                if (!line)
                    continue;
                if (last)
                    last->next = line;
                else
                    first = line;
                last = line;
                lines.push_back(WindowLine{line, here});
                blank = !to_blank || line_is_blank(line);
            }
        } catch (...) {
            line_free_list(first);
            lines.clear();
            throw;
        }
        end = p;
        at_end = pos_at_end(p);
        return first;
    }
};

} // namespace

struct StreamWindow {
    explicit StreamWindow(const InputStore* input) : maker(input) {}
    ~StreamWindow() { line_free_list(items); }
    StreamWindow(const StreamWindow&) = delete;
    StreamWindow& operator=(const StreamWindow&) = delete;
    LineMaker maker;
    Window window;
    SourceLine* items = nullptr; // the group's span records and lines made apart
    std::size_t head = 0;        // window.lines index of the pass's current line
    bool started = false;
};

void block_stream_window(int lines) { t_window_lines = lines; }

bool block_stream_wanted(const InputStore* input) { return t_window_lines > 0 || input->chunks.size() > 1; }

BlockStream::BlockStream(Block* group, FlagWord flags, const InputStore* input) {
    SourceLine* lines = group->lines;
    group->lines = nullptr;
    bool spans = false;
    for (const SourceLine* l = lines; l && input && !spans; l = l->next)
        spans = (l->flags & LINE_SPAN) != 0;
    if (!spans) {
        pass_ = pass_over(lines, true, flags, 1, false);
        return;
    }
    try {
        window_ = std::make_unique<StreamWindow>(input);
    } catch (...) {
        line_free_list(lines);
        throw;
    }
    window_->items = lines;
    pass_ = BlockPass{nullptr, flags, true, 1, false, 0, 0};
}

BlockStream::~BlockStream() {
    block_free(building_.first); // a block whose building failed
    line_free_list(pass_.line);
}

Block* BlockStream::next() {
    if (!window_) {
        if (!pass_.line)
            return nullptr;
        building_ = BlockChain{};
        Block* block = block_pass_step(&pass_, &building_);
        building_ = BlockChain{};
        return block;
    }
    StreamWindow& w = *window_;
    int want = window_lines();
    for (;;) {
        if (!pass_.line) {
            // The first window, or one that held only blank lines.
            if (w.started && w.window.at_end)
                return nullptr;
            const LinePos from = w.started ? w.window.end : item_start(w.items);
            w.started = true;
            pass_.line = w.window.open(w.maker, from, want);
            pass_.line = line_drop_blank_run(pass_.line, nullptr);
            w.head = 0;
            if (!pass_.line)
                continue;
        }
        std::vector<WindowLine>& lines = w.window.lines;
        while (lines[w.head].line != pass_.line)
            ++w.head;
        const BlockPass before = pass_;
        building_ = BlockChain{};
        Block* block = block_pass_step(&pass_, &building_);
        if (!pass_.line && !w.window.at_end) {
            // The block reached the window's end: it may go on.
            block_free(building_.first);
            building_ = BlockChain{};
            const LinePos from = lines[w.head].pos;
            want *= 2;
            pass_ = before;
            pass_.line = nullptr;
            pass_.line = w.window.open(w.maker, from, want);
            w.head = 0;
            continue;
        }
        building_ = BlockChain{};
        return block;
    }
}

// ---------------------------------------------------------------- top level

namespace {

struct LineRun {
    SourceLine* first;
    SourceLine* last;
};

// Where the text of a list item's marker line ("* ", "12. ", "a. ")
// starts, capped at 4 as the list builder cuts it; 0 for any other line.
// Asks none of the cached line tests: their answers for the document's
// chain of lines need not hold for the run's.
int item_text_start(const SourceLine* line) {
    const int at = line->indent;
    if (at > 3 || at >= line->size)
        return 0;
    const auto byte = [line](int i) { return static_cast<unsigned char>(line->text[i]); };
    int end = at + 1;
    const bool bullet =
        (byte(at) == '*' || byte(at) == '-' || byte(at) == '+') && end < line->size && ch_space(byte(end));
    if (!bullet) {
        end = line_skip_word(line, at);
        if (end - at < 2 || byte(end - 1) != '.')
            return 0;
        int p = at + (byte(at) == '+' || byte(at) == '-' ? 1 : 0);
        const bool letter = end - at == 2 && ch_alpha(byte(at));
        p = skip_bytes(DIGIT_BYTES, line->text, p, end - 1);
        if (!letter && (p != end - 1 || !ch_digit(byte(p - 1))))
            return 0;
    }
    return std::min(line_skip_blank(line, end), 4);
}

void run_append(LineRun* run, SourceLine* line) {
    if (run->last)
        run->last->next = line;
    else
        run->first = line;
    run->last = line;
}

// The top-level pass only keeps a fence's lines from the HTML-block and
// definition tests; the block pass builds the fence.  A fence on a list
// item's marker line is seen too, its closing fence indented like the
// item's text; it also ends where the list builder ends its item (after
// blank lines, a line indented less than the item's text; directly, a rule
// or an item marker indented less), and what follows is tested as usual.
// Appends the fence's lines to the run and returns the line after them, or
// null when the fence runs to the end.
// `take` is given each line of the fence in turn and returns the line
// after it.
template <typename Take> SourceLine* fence_end(SourceLine* line, FlagWord flags, Take take) {
    Fence fence{};
    int max_indent = 3;
    int clip = 0;
    if (!line_opens_fence(line, flags, &fence)) {
        clip = item_text_start(line);
        if (clip == 0 || !line_opens_fence(line, flags, &fence, clip))
            return line;
        max_indent = clip + 3;
    }
    line = take(line);
    bool gap = false; // blank lines before `line`
    while (line) {
        if (line_is_blank(line)) {
            gap = true;
            line = take(line);
            continue;
        }
        if (clip > 0 && line->indent < clip && (gap || line_is_rule(line) || item_text_start(line) > 0))
            return line;
        gap = false;
        const bool closes = line_closes_fence(line, fence, max_indent);
        line = take(line);
        if (closes)
            return line;
    }
    return nullptr;
}

SourceLine* skip_fence(LineRun* run, SourceLine* line, FlagWord flags) {
    return fence_end(line, flags, [run](SourceLine* l) {
        run_append(run, l);
        return l->next;
    });
}

// How many lines, `first` and the ones pulled after it, the fence that
// `first` opens takes (what skip_fence gives the run), -1 when it runs to
// the end; only one pulled line is alive at a time.
long fence_length(SourceLine* first, FlagWord flags, LinePuller* pull) {
    long count = 0;
    SourceLine* held = nullptr; // the pulled line being looked at
    struct Free {
        SourceLine** line;
        ~Free() { line_free(*line); }
    } free_held{&held};
    SourceLine* after = fence_end(first, flags, [&](SourceLine* l) {
        ++count;
        if (l == held) {
            held = nullptr;
            line_free(l);
        }
        held = pull->make_next();
        return held;
    });
    return after ? count : -1;
}

// The run's lines end at its last line, even while that line's `next`
// still leads on (to the lines after the run, or to a definition already
// taken out): the run is one holder, what follows it another.
void free_run(LineRun* run) {
    if (!run->first)
        return;
    run->last->next = nullptr;
    line_free_list(run->first);
    *run = LineRun{};
}

// A pending run becomes a group: compiled now, or (`defer`) kept as lines
// for a BlockStream.
void flush_run(LineRun* run, BlockChain* chain, FlagWord flags, bool defer) {
    if (!run->first)
        return;
    run->last->next = nullptr;
    Block* group = block_new(chain, nullptr, BLOCK_GROUP);
    SourceLine* lines = run->first;
    *run = LineRun{}; // the group, or compiling them, takes them
    if (defer)
        group->lines = lines;
    else
        group->children = block_compile(lines, true, flags, 1);
}

// Releases the top level's run of Markdown lines should compiling fail.
struct RunGuard {
    LineRun* run;
    ~RunGuard() { free_run(run); }
};

// `defer`: the runs of Markdown lines stay uncompiled (block_compile_document_deferred).
Block* block_compile_top(SourceLine* lines, FlagWord flags, ReferenceTable* refs, bool defer) {
    BlockChain chain{};
    LineRun run{};
    SourceLine* line = lines;
    // The lines after the run that no block holds: `line` wherever this
    // pass may allocate (set just before, so that the lines it only walks
    // cost nothing), null while an HTML block holds them.
    SourceLine* pending = line;
    // Declared in this order so that the run goes before the blocks and
    // the lines after it: the run's last line may still point into those.
    CompileGuard guard(&chain, &pending);
    RunGuard run_guard{&run};

    int candidates = 0;
    for (const SourceLine* l = lines; l; l = l->next)
        candidates += line_is_refdef(l) ? 1 : 0;
    array_reserve(refs, candidates); // many definitions cost no repeated copies

    while (line) {
        if (flags & FENCED_CODE) {
            SourceLine* after = skip_fence(&run, line, flags);
            if (after != line) {
                line = after;
                continue;
            }
        }
        const BlockTag* tag = (flags & NO_HTML) ? nullptr : html_block_tag(line);
        if (tag) {
            pending = line;
            flush_run(&run, &chain, flags, defer);
            BlockKind kind = (tag_is_style(tag) && !(flags & NO_STYLE)) ? BLOCK_STYLE : BLOCK_HTML;
            Block* block = block_new(&chain, line, kind);
            pending = nullptr; // the block holds them
            bool unclosed = false;
            line = html_block_end(block, tag, &unclosed);
            pending = line;
            if (unclosed) {
                block->kind = BLOCK_GROUP;
                if (!defer) {
                    SourceLine* inner = block->lines;
                    block->lines = nullptr; // compiling them takes them
                    block->children = block_compile(inner, true, flags, 1);
                }
                line = nullptr;
            } else {
                keep_block_lines(block);
            }
        } else if (line_is_refdef(line)) {
            int dropped = 0;
            pending = line;
            line = line_drop_blank_run(ref_parse_definition(line, flags, refs), &dropped);
        } else {
            run_append(&run, line);
            line = line->next;
        }
    }
    pending = nullptr;
    flush_run(&run, &chain, flags, defer);
    guard.dismiss();
    return chain.first;
}

} // namespace

// ---------------------------------------------------------------- streamed top level

namespace {

// Whether the line of `n` bytes at `b` (its line feed after them) is sure to
// join the run of Markdown lines.  Reading would make a text whose first 8
// bytes are looked at: nothing an HTML block (a '<' first), a definition (a
// '[' as the first byte not blank, at most 3 in) or, with fences on, a
// fence (its mark within the first 8, a list marker before it included)
// begins with may lie there.
bool plain_in_text(const unsigned char* b, std::size_t n, FlagWord flags) {
    if (std::endian::native == std::endian::little && n >= 8) {
        // Eight bytes at once: most lines hold no control byte there.
        constexpr std::uint64_t ONES = 0x0101010101010101ULL;
        constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
        const auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
        std::uint64_t x = 0;
        std::memcpy(&x, b, 8);
        const std::uint64_t low = (x - 0x20 * ONES) & ~x & HIGHS; // a byte below 0x20
        if (!(low | has_zero(x ^ (0x7f * ONES)))) {
            const std::uint64_t blanks = x ^ (0x20 * ONES); // zero bytes: spaces
            // Byte order: the first byte of the text is the lowest.
            const int first = blanks ? __builtin_ctzll(blanks) >> 3 : 8;
            if (first <= 3 && b[first] == '[')
                return false;
            if (b[0] == '<' && !(flags & NO_HTML))
                return false;
            return !((flags & FENCED_CODE) && (has_zero(x ^ ('`' * ONES)) | has_zero(x ^ ('~' * ONES))));
        }
    }
    unsigned char head[8];
    std::size_t size = 0;
    const std::size_t quick = n < 8 ? n : 8;
    std::size_t i = 0;
    while (i < quick && b[i] >= 0x20 && b[i] != 0x7f)
        ++i;
    if (i == quick) {
        std::memcpy(head, b, quick);
        size = quick;
    } else {
        // Tabs and dropped bytes: the text's first bytes as reading makes them.
        for (i = 0; i < n && size < 8; ++i) {
            const unsigned char c = b[i];
            if (c == '\t') {
                do
                    head[size++] = ' ';
                while (size % 4 != 0 && size < 8);
            } else if (c >= 0x20 && c != 0x7f) {
                head[size++] = c;
            }
        }
    }
    std::size_t first = 0;
    while (first < size && head[first] == ' ')
        ++first;
    if (first < size && first <= 3 && head[first] == '[')
        return false;
    if (size > 0 && head[0] == '<' && !(flags & NO_HTML))
        return false;
    if (flags & FENCED_CODE)
        for (std::size_t k = 0; k < size; ++k)
            if (head[k] == '`' || head[k] == '~')
                return false;
    return true;
}

// Whether reading makes a blank line of the bytes [b, nl).
bool blank_in_text(const unsigned char* b, const unsigned char* nl) {
    for (; b < nl; ++b)
        if (*b > 0x20 && *b != 0x7f)
            return false;
    return true;
}

// The top-level pass over kept text.  Lines sure to be Markdown are only
// counted into span records; the others are made, with the lines after
// them in a window, and go through the tests of block_compile_top.
struct StreamedTop {
    const InputStore* input;
    FlagWord flags;
    ReferenceTable* refs;
    LineMaker maker;
    BlockChain chain{};
    bool done = false;
    // The pending run: span records and lines made apart, in order.
    SourceLine* run_first = nullptr;
    SourceLine* run_last = nullptr;
    const unsigned char* run_next = nullptr; // where the last span goes on; null: a new one
    SourceLine* pending = nullptr;           // window lines no block or run holds
    bool drop_blanks = false;                // the blank lines after a definition go on past a window
    Window window;                           // the one being taken (its storage kept for the next)

    StreamedTop(const InputStore* in, FlagWord flag_word, ReferenceTable* table)
        : input(in), flags(flag_word), refs(table), maker(in) {}
    ~StreamedTop() {
        line_free_list(pending);
        line_free_list(run_first);
        if (!done)
            block_free(chain.first);
    }
    StreamedTop(const StreamedTop&) = delete;
    StreamedTop& operator=(const StreamedTop&) = delete;

    static SourceLine* span_record(const unsigned char* at, int size) {
        SourceLine* span = static_cast<SourceLine*>(mem_zalloc(sizeof(SourceLine)));
        span->flags = LINE_SPAN;
        span->text = const_cast<char*>(reinterpret_cast<const char*>(at));
        span->size = size;
        return span;
    }
    void run_link(SourceLine* item) {
        if (run_last)
            run_last->next = item;
        else
            run_first = item;
        run_last = item;
    }
    // The text line at `at`, followed by the one at `next`, joins the run.
    void run_add(const unsigned char* at, const unsigned char* next) {
        if (run_last && run_next == at && run_last->size > 0 && run_last->size < INT_MAX)
            ++run_last->size;
        else
            run_link(span_record(at, 1));
        run_next = next;
    }
    // Every line from `at` to the end of the text joins the run.
    void run_add_rest(const unsigned char* at) {
        if (!at)
            return;
        if (run_last && run_next == at && run_last->size > 0)
            run_last->size = -1;
        else
            run_link(span_record(at, -1));
        run_next = nullptr;
    }
    void flush() {
        if (!run_first)
            return;
        Block* group = block_new(&chain, nullptr, BLOCK_GROUP);
        group->lines = run_first;
        run_first = run_last = nullptr;
        run_next = nullptr;
    }

    // Makes a window at `at` and takes its lines; returns where the pass
    // goes on in the text, null at its end.
    const unsigned char* window_at(const unsigned char* at);
};

const unsigned char* StreamedTop::window_at(const unsigned char* at) {
    Window& w = window;
    // Small: the pass goes back to the text at the first line sure to be
    // Markdown, and the lines made after it are made for nothing.
    int want = window_lines() < 4 ? window_lines() : 4;
    SourceLine*& line = pending;
    line = w.open(maker, LinePos{nullptr, at, -1}, want, false);
    std::size_t k = 0; // w.lines index of the first line not yet passed
    // Where the line after `line` lies in the text.
    const auto after_line = [&w, &k](bool split) {
        const std::size_t i = split ? k : k + 1;
        return i < w.lines.size() ? w.lines[i].pos : w.end;
    };
    // Makes a larger window after a test ran to this one's end.
    const auto reopen = [&](bool split) {
        want *= 2;
        if (split) {
            const LinePos from = after_line(true);
            line_free_list(line->next);
            line->next = nullptr;
            line->next = w.open(maker, from, want, false);
        } else {
            const LinePos from = w.lines[k].pos;
            line_free_list(line);
            line = nullptr;
            line = w.open(maker, from, want, false);
        }
        k = 0;
    };
    // A line leaves the window for the run.
    const auto to_run = [&](SourceLine* l) {
        l->next = nullptr;
        if (l->flags & LINE_SPLIT) {
            run_link(l);
            run_next = nullptr;
            return;
        }
        while (w.lines[k].line != l)
            ++k;
        try {
            run_add(w.lines[k].pos.at, after_line(false).at);
        } catch (...) {
            line_free(l);
            throw;
        }
        line_free(l);
        ++k;
    };
    while (line) {
        if (drop_blanks) {
            line = line_drop_blank_run(line, nullptr);
            if (!line)
                break;
            drop_blanks = false;
        }
        const bool split = (line->flags & LINE_SPLIT) != 0;
        // The line's place among the window's: a split line lies before
        // the line after it.
        if (const SourceLine* probe = split ? line->next : line) {
            while (w.lines[k].line != probe)
                ++k;
        } else {
            k = w.lines.size();
        }
        if (!split) {
            // Back to the text at a line sure to join the run.
            const unsigned char* at_line = w.lines[k].pos.at;
            const unsigned char* nl = maker.line_feed(at_line);
            if (nl && plain_in_text(at_line, static_cast<std::size_t>(nl - at_line), flags)) {
                line_free_list(line);
                line = nullptr;
                return at_line;
            }
        }
        if (flags & FENCED_CODE) {
            LineRun fence{};
            SourceLine* after = skip_fence(&fence, line, flags);
            if (after != line) {
                if (!after && !w.at_end) {
                    // Ran to the window's end: how far does it go?  (The
                    // lines after it are made again from the text.)
                    line_free_list(line->next);
                    line->next = nullptr;
                    LinePuller pull{&maker, after_line(split).at};
                    const long n = fence_length(line, flags, &pull);
                    if (n < 0) {
                        // To the end of the text: all of it joins the run.
                        const unsigned char* rest = after_line(split).at;
                        line_free_list(line->next);
                        line->next = nullptr;
                        SourceLine* l = line;
                        line = nullptr;
                        to_run(l);
                        run_add_rest(rest);
                        return nullptr;
                    }
                    if (n >= want)
                        want = static_cast<int>(n < INT_MAX / 4 ? n : INT_MAX / 4);
                    reopen(split);
                    continue;
                }
                SourceLine* l = line;
                while (l != after) {
                    SourceLine* next = l->next;
                    line = next; // `l` leaves the window's chain
                    to_run(l);
                    l = next;
                }
                continue;
            }
        }
        const BlockTag* tag = (flags & NO_HTML) ? nullptr : html_block_tag(line);
        if (tag) {
            flush();
            const BlockChain before = chain;
            BlockKind kind = (tag_is_style(tag) && !(flags & NO_STYLE)) ? BLOCK_STYLE : BLOCK_HTML;
            Block* block = block_new(&chain, line, kind);
            line = nullptr; // the block holds them
            bool unclosed = false;
            SourceLine* after = html_block_end(block, tag, &unclosed);
            if (unclosed && !w.at_end) {
                // Not closed in this window: taken back, then either closed
                // further on (tried on a window that reaches there) or never.
                line = block->lines;
                block->lines = nullptr;
                chain = before;
                if (chain.last)
                    chain.last->next = nullptr;
                block_free(block);
                line_free_list(line->next); // made again from the text
                line->next = nullptr;
                LinePuller pull{&maker, after_line(split).at};
                const long n = html_block_length(line, tag, &pull);
                if (n < 0) {
                    // The rest of the text becomes a group written as Markdown.
                    const unsigned char* rest = after_line(split).at;
                    Block* group = block_new(&chain, nullptr, BLOCK_GROUP);
                    line_free_list(line->next);
                    line->next = nullptr;
                    if (split) {
                        group->lines = line;
                        line = nullptr;
                        if (rest)
                            group->lines->next = span_record(rest, -1);
                    } else {
                        const unsigned char* from = w.lines[k].pos.at;
                        line_free(line);
                        line = nullptr;
                        group->lines = span_record(from, -1);
                    }
                    return nullptr;
                }
                if (n >= want)
                    want = static_cast<int>(n < INT_MAX / 4 ? n : INT_MAX / 4);
                reopen(split);
                continue;
            }
            if (unclosed) {
                block->kind = BLOCK_GROUP; // written as Markdown, from its lines
                line = nullptr;
                return nullptr;
            }
            line = after;
            keep_block_lines(block);
            continue;
        }
        if (line_is_refdef(line)) {
            if (!line->next && !w.at_end) {
                // A title may stand on the next line.
                reopen(split);
                continue;
            }
            if (refs->count >= refs->capacity)
                array_reserve(refs, refs->count > 100 ? refs->count : 100);
            SourceLine* after = ref_parse_definition(line, flags, refs);
            line = after;
            drop_blanks = true;
            continue;
        }
        SourceLine* next = line->next;
        SourceLine* l = line;
        line = next;
        to_run(l);
    }
    return w.at_end ? nullptr : w.end.at;
}

} // namespace

Block* block_compile_document_streamed(const InputStore* input, FlagWord flags, ReferenceTable* refs) {
    BlockSlabScope slabs;
    ExtraTagsScope tags;
    StreamedTop top(input, flags, refs);
    const unsigned char* at = input->body;
    const unsigned char* chunk = nullptr; // the data of the chunk `at` lies in
    const unsigned char* end = nullptr;
    while (at) {
        if (input_chunk_data(at) != chunk) {
            chunk = input_chunk_data(at);
            end = input_data_end(input, at);
        }
        const unsigned char* nl =
            static_cast<const unsigned char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (nl && plain_in_text(at, static_cast<std::size_t>(nl - at), top.flags)) {
            const unsigned char* next = nl + 1 < end ? nl + 1 : input_after(input, nl);
            if (top.drop_blanks && blank_in_text(at, nl)) {
                at = next;
                continue;
            }
            top.drop_blanks = false;
            top.run_add(at, next);
            at = next;
            continue;
        }
        at = top.window_at(at);
    }
    top.flush();
    top.done = true;
    ref_table_sort(refs);
    return top.chain.first;
}

// ---------------------------------------------------------------- front matter

namespace {

bool line_is(const SourceLine* line, const char* text) {
    return line->size == 3 && std::memcmp(line->text, text, 3) == 0;
}

// The value of a "title:" line, trimmed, without one pair of matching
// quotes around it; null for any other line or an empty value.
SourceLine* matter_title_of(const SourceLine* line) {
    if (line->size < 6 || std::memcmp(line->text, "title:", 6) != 0 ||
        (line->size > 6 && !ch_space(static_cast<unsigned char>(line->text[6]))))
        return nullptr;
    int start = line_skip_blank(line, 6);
    int end = trim_bytes(SPACE_BYTES, line->text, start, line->size);
    if (end - start >= 2 && (line->text[start] == '"' || line->text[start] == '\'') &&
        line->text[end - 1] == line->text[start]) {
        ++start;
        --end;
    }
    return end > start ? line_new(line->text + start, end - start) : nullptr;
}

} // namespace

SourceLine* block_drop_front_matter(SourceLine* lines, SourceLine** title) {
    *title = nullptr;
    if (!lines || !line_is(lines, "---"))
        return lines;
    SourceLine* close = lines->next;
    while (close && !line_is(close, "---") && !line_is(close, "..."))
        close = close->next;
    if (!close)
        return lines;
    // The title is copied while the lines are still one chain: should the
    // copy fail, the caller still holds them all.
    for (SourceLine* line = lines->next; line != close && !*title; line = line->next)
        *title = matter_title_of(line);
    SourceLine* rest = close->next;
    close->next = nullptr;
    line_free_list(lines);
    return rest;
}

const unsigned char* block_drop_front_matter(const InputStore* input, const unsigned char* at,
                                             SourceLine** title) {
    *title = nullptr;
    if (!at)
        return at;
    LineMaker maker(input);
    const unsigned char* p = at;
    int count = 0; // lines from the opening line to the closing one
    bool closed = false;
    while (p && !closed) {
        SourceLine* line = maker.make(&p);
        if (!line)
            break;
        const bool open = count == 0;
        const bool mark = line_is(line, "---") || (!open && line_is(line, "..."));
        line_free(line);
        ++count;
        if (open && !mark)
            return at;
        closed = !open && mark;
    }
    if (!closed)
        return at;
    // The lines again, as one chain for the front matter's own reading.
    SourceLine* lines = nullptr;
    SourceLine* last = nullptr;
    struct Held {
        SourceLine** lines;
        ~Held() { line_free_list(*lines); }
    } held{&lines};
    const unsigned char* q = at;
    for (int i = 0; i < count; ++i) {
        SourceLine* line = maker.make(&q);
        if (last)
            last->next = line;
        else
            lines = line;
        last = line;
    }
    SourceLine* rest = block_drop_front_matter(lines, title);
    lines = rest; // the front matter's lines are gone; nothing follows them
    return p;
}

// ---------------------------------------------------------------- entry

namespace {

Block* compile_document(SourceLine* lines, FlagWord flags, ReferenceTable* refs, bool defer) {
    BlockSlabScope slabs;
    ExtraTagsScope tags;
    Block* tree = block_compile_top(lines, flags, refs, defer);
    ref_table_sort(refs);
    return tree;
}

} // namespace

Block* block_compile_document(SourceLine* lines, FlagWord flags, ReferenceTable* refs) {
    return compile_document(lines, flags, refs, false);
}

Block* block_compile_document_deferred(SourceLine* lines, FlagWord flags, ReferenceTable* refs) {
    return compile_document(lines, flags, refs, true);
}

} // namespace v2
} // namespace varnel
