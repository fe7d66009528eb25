// Shared between the block compiler's files only: the builders, the
// reference parser, the block-tag table and HTML block scanning, and the
// list builders.  Everything the rest of the library uses is in blocks.hpp.
#pragma once

#include <memory>

#include "blocks/blocks.hpp"
#include "core/core.hpp"

namespace varnel {
inline namespace v2 {

// Private line bit: the line is a definition-list term line and the term
// run it starts is not followed by a definition.  Set by line_deflist_terms
// so that scanning a long run of term lines line by line stays linear.  It
// stays true while the line and its successors are unconsumed in their
// chain (nothing rewrites them then); the quote and item builders, which
// rewrite lines before compiling them again, clear it.
inline constexpr unsigned LINE_NO_TERMS = 0x40;

// Private line bits of a document compiled while it is written.  A span
// record stands for `size` lines that start at `text` in the document's
// kept text, made again when they are compiled; it is never read as a
// line.  A split line is the rest of a line after an HTML block's end
// (line_split), made apart from the kept text.
inline constexpr unsigned LINE_SPAN = 0x10;
inline constexpr unsigned LINE_SPLIT = 0x08;

// Removes the first n bytes (0 < n <= size), keeps the text terminated and
// forgets the cached shape.  The caller decides whether indent is redone.
void line_remove_prefix(SourceLine* line, int n);
// Removes the first n bytes when 0 < n <= size and recomputes indent; when
// only blanks go, indent just moves back, so cutting deep indentation level
// by level costs no rescans.
void line_cut(SourceLine* line, int n);

// ---------------------------------------------------------------- fences

// A fence line: `mark` ('`' or '~') `length` times after `indent` blanks;
// an opening fence's info string lies in [info, info_end) of its line.
struct Fence {
    int indent;
    int length;
    int info;
    int info_end;
    unsigned char mark;
};
// The line opens a fenced code block at `from` or up to 3 blanks after it
// (FENCED_CODE set): three or more of one mark, and for backticks no
// backtick in the rest of the line.  `fence` may be null.
bool line_opens_fence(const SourceLine* line, FlagWord flags, Fence* fence, int from = 0);
// The line closes `fence`: after at most `max_indent` blanks, its mark at
// least as many times, then nothing but blanks.
bool line_closes_fence(const SourceLine* line, const Fence& fence, int max_indent = 3);

// ---------------------------------------------------------------- builder

Block* block_new(BlockChain* chain, SourceLine* lines, BlockKind kind);

// What a compiling step owns while it runs: the blocks it has made (when
// given a chain) and the lines in `*pending`, which no block holds yet.
// Should the step fail (memory runs out), the guard releases both, so
// every line stays owned by exactly one holder on every way out; a step
// that returns dismisses it.  Each step keeps `*pending` up to date at
// every point where it may allocate.
//
// The builders that take a block follow the same rule: when they fail,
// every line they were given is still held by that block (its lines or its
// children) or has been freed.
class CompileGuard {
  public:
    CompileGuard(BlockChain* chain, SourceLine** pending) : chain_(chain), pending_(pending) {}
    ~CompileGuard() {
        if (!armed_)
            return;
        if (chain_)
            block_free(chain_->first);
        if (pending_)
            line_free_list(*pending_);
    }
    CompileGuard(const CompileGuard&) = delete;
    CompileGuard& operator=(const CompileGuard&) = delete;
    void dismiss() { armed_ = false; }

  private:
    BlockChain* chain_;
    SourceLine** pending_;
    bool armed_ = true;
};

// `depth` is the tree depth of the blocks built (1 for a top-level group's
// children); at MAX_BLOCK_DEPTH - 1 and below no quote or list is opened.
Block* block_compile(SourceLine* lines, bool top_level, FlagWord flags, int depth = 1);

// ---------------------------------------------------------------- references

SourceLine* ref_parse_definition(SourceLine* line, FlagWord flags, ReferenceTable* table);
void ref_table_sort(ReferenceTable* table);

// ---------------------------------------------------------------- HTML blocks

struct BlockTag {
    const char* name;
    int length;
    int self_closing;
};

extern const BlockTag COMMENT_TAG;

// Held by a compile from start to end: the added tags as they were when it
// started, whatever other threads add or clear meanwhile.
struct ExtraTags;
class ExtraTagsScope {
  public:
    ExtraTagsScope();
    ~ExtraTagsScope();
    ExtraTagsScope(const ExtraTagsScope&) = delete;
    ExtraTagsScope& operator=(const ExtraTagsScope&) = delete;

  private:
    std::shared_ptr<const ExtraTags> held_;
    const ExtraTags* saved_;
    bool saved_compiling_;
};

int tag_compare(const BlockTag* a, const BlockTag* b);
// Inside a compile, the added tags are those of the table its
// ExtraTagsScope holds; outside one, the current table's.
const BlockTag* tag_lookup(const char* name, int length);
bool tag_is_style(const BlockTag* tag);

const BlockTag* html_block_tag(const SourceLine* line);
SourceLine* html_block_end(Block* block, const BlockTag* tag, bool* unclosed);

// The lines after a first one, made one at a time from kept text.
struct LinePuller {
    LineMaker* maker;
    const unsigned char* rest; // the next line's start, or null after the last
    SourceLine* make_next() { return rest ? maker->make(&rest) : nullptr; }
};
// How many lines, `first` and the ones pulled after it, the HTML block that
// `first` opens with `tag` takes (html_block_end's answer, with only one
// pulled line alive at a time); -1 when it is not closed.
long html_block_length(SourceLine* first, const BlockTag* tag, LinePuller* pull);
void line_split(SourceLine* line, int position);

// A position in a chain of lines; reading joins the lines with no separator.
struct LineCursor {
    SourceLine* line;
    int pos;
};
int line_cursor_getc(LineCursor* cursor);

// ---------------------------------------------------------------- lists

// `depth` is the tree depth of the list block itself.
SourceLine* block_build_list(Block* list, int clip, FlagWord flags, int depth = 1);
SourceLine* block_build_deflist(Block* list, int clip, FlagWord flags, int depth = 1);

} // namespace v2
} // namespace varnel
