// The plain records every part of varnel works on: byte buffers, source
// lines, blocks, references, hooks, the inline renderer's state and the
// document itself.  Records are created zero-filled and released only
// through the library's release operations.  Callers see none of them: the
// public headers declare Document only.
#pragma once

#include <cstdint>

#include "varnel/varnel.hpp"

// The library's sources use the flags' short names.
#if defined(VARNEL_PREFIXED_FLAGS_ONLY) || defined(NO_LINKS) || defined(NO_IMAGE) || defined(NO_PANTS) ||    \
    defined(NO_HTML) || defined(STRICT) || defined(TAGTEXT) || defined(NO_EXT) || defined(CDATA) ||          \
    defined(NO_SUPERSCRIPT) || defined(NO_RELAXED) || defined(NO_TABLES) || defined(NO_STRIKETHROUGH) ||     \
    defined(TOC) || defined(VNL_1_COMPAT) || defined(AUTOLINK) || defined(SAFELINK) || defined(NO_HEADER) || \
    defined(TABSTOP) || defined(NO_DIVQUOTE) || defined(NO_ALPHALIST) || defined(NO_DLIST) ||                \
    defined(FOOTNOTE) || defined(NO_STYLE) || defined(FENCED_CODE) || defined(FRONT_MATTER)
#error "varnel's sources are built without VARNEL_PREFIXED_FLAGS_ONLY and without macros named like its flags"
#endif

namespace varnel {
inline namespace v2 {

// ---------------------------------------------------------------- flags

// Internal to the renderer: links, images, footnote references and URL
// autolinks come out as bare text (anchor names are built this way).
inline constexpr FlagWord TEXT_ONLY = 0x08000000;
// Reading looks only at these.
inline constexpr FlagWord READ_MASK = NO_HEADER | TABSTOP;

// ---------------------------------------------------------------- buffers

// A growable byte buffer.  Not kept NUL-terminated in general; producers
// that need a C string store a 0 byte after `size` without counting it.
struct TextBuffer {
    char* text;   // null while capacity is 0
    int size;     // bytes in use
    int capacity; // bytes allocated
};

// ---------------------------------------------------------------- lines

enum LineShape : std::uint8_t {
    SHAPE_NONE = 0,
    SHAPE_INDENTED = 1,
    SHAPE_RULE = 2,
    SHAPE_DASHES = 3,
    SHAPE_EQUALS = 6,
};

inline constexpr unsigned LINE_HAS_PIPE = 0x1;
inline constexpr unsigned LINE_SHAPE_KNOWN = 0x2;

// One input line, tabs expanded, without its line feed.  The line's bytes
// are its own TextBuffer (text, size, capacity).  A document holds one of
// these per input line, so the small fields are packed to keep the record
// at 32 bytes.
struct SourceLine : TextBuffer {
    SourceLine* next;
    int indent;                // first non-whitespace index; == size for a blank line
    std::uint8_t flags;        // LINE_* bits
    LineShape shape;           // valid while LINE_SHAPE_KNOWN is set
    std::uint16_t shape_count; // stops at SHAPE_COUNT_MAX, far beyond any threshold tested
};
inline constexpr int SHAPE_COUNT_MAX = 0xffff;

// ---------------------------------------------------------------- blocks

enum BlockKind : std::uint8_t {
    BLOCK_NONE = 0,
    BLOCK_CODE = 1,
    BLOCK_QUOTE = 2,
    BLOCK_PARAGRAPH = 3,
    BLOCK_HTML = 4,
    BLOCK_STYLE = 5,
    BLOCK_DEFLIST = 6,
    BLOCK_BULLET_LIST = 7,
    BLOCK_NUMBER_LIST = 8,
    BLOCK_ALPHA_LIST = 9,
    BLOCK_LIST_ITEM = 10,
    BLOCK_HEADER = 11,
    BLOCK_RULE = 12,
    BLOCK_TABLE = 13,
    BLOCK_GROUP = 14,
    BLOCK_FENCED_CODE = 15, // lines as written; label: the info string's first word, or null
};

inline constexpr int ALIGN_BARE = 0;
inline constexpr int ALIGN_PLAIN = 1;
inline constexpr int ALIGN_CENTER = 2;

struct Block {
    Block* next;
    Block* children;
    SourceLine* lines;
    char* label; // divquote attribute text, or a fence's language word; owned; null otherwise
    BlockKind kind;
    std::int8_t align; // ALIGN_*
    std::int8_t level; // headers only, 1..6
    bool in_slab;      // cut from a block slab while compiling; freed only by block_free
};

// ---------------------------------------------------------------- arrays

// A growable array of records: `count` of them in use from `items`, room
// for `capacity`.  Grown and freed only through core's array_ operations.
template <typename T> struct RecordArray {
    T* items;
    int count;
    int capacity;
};

// ---------------------------------------------------------------- references

inline constexpr int REF_NOTE_USED = 0x2;

struct Reference {
    TextBuffer tag;   // name as written (a footnote keeps its '^'); terminated
    TextBuffer link;  // target; terminated; empty for footnotes
    TextBuffer title; // title, or a footnote's text
    int height;
    int width;
    int note_number;
    int flags;
};

using ReferenceTable = RecordArray<Reference>;

// ---------------------------------------------------------------- hooks

struct LinkHooks {
    void* hook_data;
    UrlHook url_hook;
    UrlHook attribute_hook;
    FreeHook free_hook;
};

// ---------------------------------------------------------------- inline state

enum TokenKind : int {
    TOKEN_TEXT = 0, // no run
    TOKEN_STAR = 1,
    TOKEN_UNDERSCORE = 2,
};

// An emphasis run waiting for inline_flush.  The text written since the
// last flush lies in the context's `output`; a run only records where it
// stands in it, so a run costs a few bytes whatever surrounds it.
struct InlineToken {
    int position; // offset in `output` the run stands at (before the text written after it)
    int count;    // delimiters of the run not yet used
    char ch;
    unsigned char kind; // TOKEN_STAR or TOKEN_UNDERSCORE
};

// The runs since the last flush, in output order (positions never decrease).
using TokenArray = RecordArray<InlineToken>;

// Extra characters a backslash may escape; chained to the enclosing set.
struct EscapeSet {
    const char* chars;
    const EscapeSet* next;
};

struct InlineMemo;  // the renderer's private look-ahead memory
struct RandomState; // a mangling generator of its own (doc_set_seed)

// What a rendering writes: the HTML so far and the emphasis runs waiting in
// it.  The output primitives and inline_flush need nothing else.
struct InlineOutput {
    TextBuffer output;
    TokenArray tokens;
};

// How a rendering goes: set once for a document (or a line), copied into
// every child rendering, which may add flags and escapes but never remove
// them.  Everything here is borrowed.
struct InlineOptions {
    const EscapeSet* escapes;
    const char* note_prefix; // null means "fn"
    LinkHooks* hooks;
    RandomState* random; // the Document's; null: the process-wide generator
    FlagWord flags;
    std::uint8_t memo_mode; // how the renderer decides to remember searches (0: by text size)
};

// The renderer's context: its output and options, the text being scanned
// with the cursor in it, and the document's references with the footnotes
// numbered so far.  Scanning writes as it reads, into the same record.
struct InlineContext : InlineOutput, InlineOptions {
    TextBuffer input;
    int pos;
    int note_count;
    ReferenceTable* refs;
    InlineMemo* memo; // owned by the renderer; null until it needs one
    int depth;        // nesting of child renderings above this context
};

// ---------------------------------------------------------------- document

inline constexpr std::uint32_t DOC_MAGIC = 0x19600731;

struct InputStore; // the text of a document as read (core.hpp)

struct Document {
    std::uint32_t magic;
    SourceLine* title;
    SourceLine* author;
    SourceLine* date;
    SourceLine* lines;
    SourceLine* last_line;
    Block* tree; // first top-level block; once the body is generated, only style blocks remain
    int compiled;
    int html_ready;
    int body_streamed; // the body went to a stream as it was made and is not kept
    int tab_stop;
    const char* note_prefix; // not owned
    InlineContext* context;  // owned
    LinkHooks callbacks;
    RandomState* random;      // owned; set by doc_set_seed, null: the process-wide generator
    SourceLine* matter_title; // the front matter's title: value, owned; null without one
    InputStore* input;        // owned: the text as read while its lines are not yet made; else null
};

} // namespace v2
} // namespace varnel
