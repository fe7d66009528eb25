// What the block compiler offers the rest of the library: the line tests
// (tables are written from lines that lines_form_table accepted) and the
// compile entry that doc_compile calls.
#pragma once

#include <memory>

#include "core/core.hpp"
#include "varnel/varnel.hpp"

namespace varnel {
inline namespace v2 {

enum HeaderStyle : int { HEADER_HASH = 0, HEADER_UNDERLINE = 1 };
enum ListStart : int { START_NONE = 0, START_DEFLIST = 1, START_LIST = 2 };

// Position functions and line tests.
int line_skip_blank(const SourceLine* line, int pos);
int line_skip_word(const SourceLine* line, int pos);
int line_indent_of(const SourceLine* line);
bool line_is_blank(const SourceLine* line);
SourceLine* line_skip_empty(SourceLine* line);
void line_trim_end(SourceLine* line);
void line_scan_shape(SourceLine* line);
bool line_is_rule(SourceLine* line);
bool line_is_code(const SourceLine* line);
bool line_is_quote(const SourceLine* line);
bool line_next_is_underline(SourceLine* line, HeaderStyle* style);
bool line_is_header(SourceLine* line, HeaderStyle* style);
bool line_ends_paragraph(SourceLine* line);
bool line_stops_paragraph(SourceLine* line, bool top_level, FlagWord flags);
ListStart line_list_start(SourceLine* line, FlagWord flags, int* clip, BlockKind* kind);
SourceLine* line_deflist_terms(SourceLine* line);
bool line_is_refdef(const SourceLine* line);
bool line_is_divquote_marker(const SourceLine* line, int start, FlagWord flags);
int label_prefix_length(const char* text);
bool lines_form_table(FlagWord flags, SourceLine* first);

// Compiles a document's lines, which it takes over, into the block tree and
// the (empty) reference table `refs`, then sorts the table.  The compiler
// reads nothing else of the renderer: `flags` are the compile flags.
// Every line ends up in exactly one block or freed.
Block* block_compile_document(SourceLine* lines, FlagWord flags, ReferenceTable* refs);

// The same for a document that is written once and released right after:
// definitions, HTML and style blocks are taken as by block_compile_document,
// but each top-level run of Markdown lines stays uncompiled in its group's
// `lines`; a BlockStream builds that group's blocks one at a time while it
// is written, so the blocks and lines written go before the next is built.
Block* block_compile_document_deferred(SourceLine* lines, FlagWord flags, ReferenceTable* refs);

// The same from a document's kept text, whose lines are not made yet: the
// top-level pass makes only the lines it must look at closely (those that
// may open an HTML block or a fence, or be a definition), a few at a time,
// and each deferred group holds the places of its lines in the kept text,
// which its BlockStream makes again a few at a time.  The text must stay
// until the tree is written.
Block* block_compile_document_streamed(const InputStore* input, FlagWord flags, ReferenceTable* refs);

// How many lines at least the streamed compile makes at once (a test sets
// a small number so that every way a window can end is crossed, and every
// document is then streamed); 0 gives the default back.  For the calling
// thread.
void block_stream_window(int lines);
// Whether a document written once is compiled from its kept text: when its
// text fills more than one input chunk (a smaller one's line records cost
// less than making its lines twice), or while a window is set.
bool block_stream_wanted(const InputStore* input);
inline bool block_is_deferred_group(const Block* block) { return block->kind == BLOCK_GROUP && block->lines; }

// A chain of blocks under construction.
struct BlockChain {
    Block* first;
    Block* last;
};

// The block pass over a chain of lines, one block per step (what
// block_compile runs to the end).
struct BlockPass {
    SourceLine* line; // the lines not yet in a block, owned
    FlagWord flags;
    bool top_level;
    int depth;
    bool keep_lines; // move each finished block's line records (a whole tree is being compiled)
    int before;
    int count;
};

// The blocks of a deferred group, in order: next() returns each unlinked
// (the caller writes and frees it), null after the last.  Takes the group's
// lines; what is not yet built is freed with the stream.  Blocks come from
// slabs while a BlockSlabScope is open.
struct StreamWindow;
class BlockStream {
  public:
    // `input`: the kept text a streamed group's lines lie in.
    BlockStream(Block* group, FlagWord flags, const InputStore* input = nullptr);
    ~BlockStream();
    BlockStream(const BlockStream&) = delete;
    BlockStream& operator=(const BlockStream&) = delete;
    Block* next();

  private:
    BlockPass pass_;
    BlockChain building_{};                // the block next() is building
    std::unique_ptr<StreamWindow> window_; // a streamed group's lines, made a few at a time
};

// While one is open on a thread, the blocks compiled there are cut from
// slabs (and emptied regions are used again).
class BlockSlabScope {
  public:
    BlockSlabScope();
    ~BlockSlabScope();
    BlockSlabScope(const BlockSlabScope&) = delete;
    BlockSlabScope& operator=(const BlockSlabScope&) = delete;

  private:
    RegionPoolScope pool_;
};

// Front matter: when the first line is "---" and a later one "---" or
// "...", frees those lines and the ones between and returns the line after
// them, with the first "title:" value (trimmed, one pair of matching quotes
// removed) as a new line in *title, or null.  Otherwise returns `lines`.
SourceLine* block_drop_front_matter(SourceLine* lines, SourceLine** title);
// The same over kept text from `at` (a line's start, or null): returns where
// the lines after the front matter start.
const unsigned char* block_drop_front_matter(const InputStore* input, const unsigned char* at,
                                             SourceLine** title);

int ref_title_close(int byte);

// No block of a compiled tree lies more than this many levels below the
// top-level chain.  Quotes and lists nested deeper than the bound are not
// opened: their lines are compiled as flat code, rules, headers and
// paragraphs, so the text survives and writers may recurse over the tree.
inline constexpr int MAX_BLOCK_DEPTH = 1000;

} // namespace v2
} // namespace varnel
