// The plain records every part of varnel works on: byte buffers, source
// lines, blocks, references, hooks, the inline renderer's state and the
// document itself, plus the flag word constants.  Records are created
// zero-filled and released only through the library's release operations.
#pragma once

#include <cstdint>

#include "varnel/version.h"

// The inline namespace carries the major version into every symbol, so that
// a program built against one major version cannot link against another;
// callers write varnel::doc_compile as before.
static_assert(VARNEL_VERSION_MAJOR == 2, "the inline namespace v2 names the major version: rename it");

namespace varnel {
inline namespace v2 {

// ---------------------------------------------------------------- flags

using FlagWord = std::uint32_t;

inline constexpr FlagWord NO_LINKS = 0x00000001;
inline constexpr FlagWord NO_IMAGE = 0x00000002;
inline constexpr FlagWord NO_PANTS = 0x00000004;
inline constexpr FlagWord NO_HTML = 0x00000008;
inline constexpr FlagWord STRICT = 0x00000010;
inline constexpr FlagWord TAGTEXT = 0x00000020;
inline constexpr FlagWord NO_EXT = 0x00000040;
inline constexpr FlagWord CDATA = 0x00000080;
inline constexpr FlagWord NO_SUPERSCRIPT = 0x00000100;
inline constexpr FlagWord NO_RELAXED = 0x00000200;
inline constexpr FlagWord NO_TABLES = 0x00000400;
inline constexpr FlagWord NO_STRIKETHROUGH = 0x00000800;
inline constexpr FlagWord TOC = 0x00001000;
inline constexpr FlagWord VNL_1_COMPAT = 0x00002000;
inline constexpr FlagWord AUTOLINK = 0x00004000;
inline constexpr FlagWord SAFELINK = 0x00008000;
inline constexpr FlagWord NO_HEADER = 0x00010000;
inline constexpr FlagWord TABSTOP = 0x00020000;
inline constexpr FlagWord NO_DIVQUOTE = 0x00040000;
inline constexpr FlagWord NO_ALPHALIST = 0x00080000;
inline constexpr FlagWord NO_DLIST = 0x00100000;
inline constexpr FlagWord FOOTNOTE = 0x00200000;
inline constexpr FlagWord NO_STYLE = 0x00400000;
// Extensions off by default, which the flag listing does not name:
// ``` and ~~~ fenced code blocks; a leading "---" ... "---" block left out
// of the text, its "title:" the document's title.
inline constexpr FlagWord FENCED_CODE = 0x00800000;
inline constexpr FlagWord FRONT_MATTER = 0x01000000;

// Internal to the renderer: links, images, footnote references and URL
// autolinks come out as bare text (anchor names are built this way).
inline constexpr FlagWord TEXT_ONLY = 0x08000000;

// Compiling and line rendering keep only these bits of the caller's word.
inline constexpr FlagWord FLAG_MASK = 0x0FFFFFFF;
// Reading looks only at these.
inline constexpr FlagWord READ_MASK = NO_HEADER | TABSTOP;

#pragma GCC visibility push(default) // exported by a shared build
extern const char library_version[]; // VARNEL_VERSION " DL=VARNEL"
#pragma GCC visibility pop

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

struct ReferenceTable {
    Reference* items;
    int count;
    int capacity;
};

// ---------------------------------------------------------------- hooks

using UrlHook = char* (*)(const char* text, int size, void* data);
using FreeHook = void (*)(char* text, void* data);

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
struct TokenArray {
    InlineToken* items;
    int count;
    int capacity;
};

// Extra characters a backslash may escape; chained to the enclosing set.
struct EscapeSet {
    const char* chars;
    const EscapeSet* next;
};

struct InlineMemo;  // the renderer's private look-ahead memory
struct RandomState; // a mangling generator of its own (doc_set_seed)

struct InlineContext {
    TextBuffer output;
    TextBuffer input;
    TokenArray tokens;
    int pos;
    int note_count;
    const EscapeSet* escapes;
    const char* note_prefix; // borrowed; null means "fn"
    ReferenceTable* refs;
    FlagWord flags;
    LinkHooks* hooks;       // borrowed
    InlineMemo* memo;       // owned by the renderer; null until it needs one
    int depth;              // nesting of child renderings above this context
    RandomState* random;    // borrowed from the Document; null: the process-wide generator
    std::uint8_t memo_mode; // how the renderer decides to remember searches (0: by text size)
};

// ---------------------------------------------------------------- document

inline constexpr std::uint32_t DOC_MAGIC = 0x19600731;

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
    int tab_stop;
    const char* note_prefix; // not owned
    InlineContext* context;  // owned
    LinkHooks callbacks;
    RandomState* random;      // owned; set by doc_set_seed, null: the process-wide generator
    SourceLine* matter_title; // the front matter's title: value, owned; null without one
};

} // namespace v2
} // namespace varnel
