/* varnel: Markdown to HTML, the C interface.
 *
 * The same operations as varnel.hpp, for C programs and for other languages'
 * foreign-function interfaces.  The C++ interface stays the primary one; this
 * header adds nothing to it.  Every use follows one lifecycle per document:
 *
 *     varnel_document *doc = varnel_read_string(text, length, 0);
 *     varnel_compile(doc, VARNEL_FOOTNOTE | VARNEL_TOC);
 *     varnel_write_html(doc, stdout);
 *     varnel_release(doc);
 *
 * Ownership: texts returned by varnel_generate_html and the title-block
 * accessors belong to the document and stay valid until varnel_release.
 * Texts returned by varnel_line_html_string, varnel_xml_escape_copy and
 * varnel_page_collect_styles belong to the caller, who releases them with
 * free().  Texts given to the setters are borrowed, not copied.
 *
 * Results, one convention for each kind of operation (as in varnel.hpp):
 * reading returns a new document or NULL (a read error too); making text in
 * memory returns its length, -1 when there can be none; writing to a stream
 * returns 0, or -1 when there was nothing to write from or to (a NULL or
 * uncompiled document, a NULL stream) or the stream is in error when the
 * call ends (a write failed, in the call or before it); varnel_compile and
 * varnel_opt_apply_list answer 1 or 0.  The calls that write a whole body
 * or page (varnel_write_html, varnel_convert, varnel_page_write_xhtml,
 * varnel_page_write_html4) flush the stream before they answer, so that a
 * full disk shows in their result; the others leave their bytes in the
 * stream's buffer, where a failure may show only at fflush or fclose.
 *
 * Failure: malformed Markdown is never an error.  When memory runs out, an
 * operation gives up, releases whatever it had allocated, and returns its
 * failure value: NULL for a pointer, -1 for a length or status (0 for
 * varnel_compile).  A document that met such a failure may be incomplete;
 * the only safe thing left to do with it is varnel_release.  The calls that
 * release the document (varnel_convert, varnel_page_write_xhtml) release it
 * only when they succeed: after a failure (a failed write too) it is still
 * the caller's.
 */
#ifndef VARNEL_VARNEL_H
#define VARNEL_VARNEL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "varnel/version.h" /* VARNEL_VERSION and its parts */

#ifdef __cplusplus
extern "C" {
#endif

/* The version text the linked library carries: VARNEL_VERSION followed by
 * " DL=VARNEL". */
const char* varnel_version(void);

/* ------------------------------------------------------------- flags */

typedef uint32_t varnel_flags;

#define VARNEL_NO_LINKS 0x00000001u         /* links are not rendered as links */
#define VARNEL_NO_IMAGE 0x00000002u         /* images are not rendered as images */
#define VARNEL_NO_PANTS 0x00000004u         /* no typographic substitutions */
#define VARNEL_NO_HTML 0x00000008u          /* raw HTML is not passed through */
#define VARNEL_STRICT 0x00000010u           /* Markdown without the extensions */
#define VARNEL_TAGTEXT 0x00000020u          /* text for use inside an HTML tag */
#define VARNEL_NO_EXT 0x00000040u           /* no pseudo-protocol links */
#define VARNEL_CDATA 0x00000080u            /* output XML-escaped */
#define VARNEL_NO_SUPERSCRIPT 0x00000100u   /* no superscript */
#define VARNEL_NO_RELAXED 0x00000200u       /* no relaxed emphasis inside words */
#define VARNEL_NO_TABLES 0x00000400u        /* no tables */
#define VARNEL_NO_STRIKETHROUGH 0x00000800u /* no strikethrough */
#define VARNEL_TOC 0x00001000u              /* headers carry anchors */
#define VARNEL_VNL_1_COMPAT 0x00002000u     /* Markdown 1.0 compatibility */
#define VARNEL_AUTOLINK 0x00004000u         /* bare URLs become links */
#define VARNEL_SAFELINK 0x00008000u         /* only local or known-protocol links */
#define VARNEL_NO_HEADER 0x00010000u        /* no title block */
#define VARNEL_TABSTOP 0x00020000u          /* 4-column tab stops (always in force) */
#define VARNEL_NO_DIVQUOTE 0x00040000u      /* no divquotes */
#define VARNEL_NO_ALPHALIST 0x00080000u     /* no alphabetic lists */
#define VARNEL_NO_DLIST 0x00100000u         /* no definition lists */
#define VARNEL_FOOTNOTE 0x00200000u         /* footnotes and the footnote section */
#define VARNEL_NO_STYLE 0x00400000u         /* style blocks stay in the body */
#define VARNEL_FENCED_CODE 0x00800000u      /* ``` and ~~~ fenced code blocks */
#define VARNEL_FRONT_MATTER 0x01000000u     /* a leading ---/--- block is left out, its title: used */

/* -------------------------------------------------------- documents */

/* A document: read, then compiled once, then written, then released. */
typedef struct varnel_document varnel_document;

/* Reading.  Of the flags only VARNEL_NO_HEADER (no title block) matters
 * here; the rest are given to varnel_compile.  NULL when the document
 * cannot be made: a NULL stream, a stream in error once read (a read
 * failed), a text too large to hold, no memory. */
varnel_document* varnel_read_stream(FILE* stream, varnel_flags flags);
varnel_document* varnel_read_string(const char* text, int length, varnel_flags flags);

/* The title block ("% title", "% author", "% date" as the first three
 * lines): the text of each line, or NULL when there is none or it is blank.
 * Without a title block, a document compiled with VARNEL_FRONT_MATTER has
 * the front matter's "title:" value as its title, which
 * varnel_matter_title also gives (the same pointer); it is plain text, not
 * Markdown. */
const char* varnel_title(const varnel_document* doc);
const char* varnel_author(const varnel_document* doc);
const char* varnel_date(const varnel_document* doc);
const char* varnel_matter_title(const varnel_document* doc);

/* Releases the document and everything it owns; NULL is accepted. */
void varnel_release(varnel_document* doc);

/* Compiles the document into blocks.  1 on success (a second compile does
 * nothing and keeps the first one's flags), 0 for a NULL document or when
 * memory runs out. */
int varnel_compile(varnel_document* doc, varnel_flags flags);

/* --------------------------------------------------- document output */

/* The body of a compiled document, generated once: stores a pointer to the
 * NUL-terminated HTML (owned by the document) and returns its length; -1 for
 * a NULL or uncompiled document. */
int varnel_generate_html(varnel_document* doc, char** html);

/* Writes the body and one newline, XML-escaped when compiled with
 * VARNEL_CDATA, and flushes the stream.  0, or -1 for a NULL or uncompiled
 * document, a NULL stream, or a failed write. */
int varnel_write_html(varnel_document* doc, FILE* stream);

/* Compiles, writes the body and releases the document in one call.  0, or
 * -1 when the document or stream is NULL, memory runs out or a write
 * fails; nothing is released then (release the document yourself; after
 * a failed write it has no body left, and every output call on it gives
 * -1 and writes nothing). */
int varnel_convert(varnel_document* doc, FILE* stream, varnel_flags flags);

/* Writes a complete XHTML 1.0 Strict page (style blocks in the head, the
 * title as written, escaped only under VARNEL_NO_HTML or when it comes from
 * front matter) and releases the document.  0, or -1 when the document or
 * stream is NULL, memory runs out or a write fails (the page is then cut
 * short); nothing is released then (release the document yourself; as
 * after varnel_convert, it has no body left). */
int varnel_page_write_xhtml(varnel_document* doc, varnel_flags flags, FILE* stream);

/* The document's style blocks, as written.  varnel_page_write_styles
 * returns the bytes written, -1 when there were none or the stream took
 * fewer.  varnel_page_collect_styles stores a new NUL-terminated text for the
 * caller to free() and returns its length; 0 with NULL stored when there is
 * no style block; -1 for a NULL or uncompiled document. */
int varnel_page_write_styles(const varnel_document* doc, FILE* stream);
int varnel_page_collect_styles(const varnel_document* doc, char** styles);

/* What an HTML 4 page carries besides the document: style sheet addresses
 * (one link each), head lines (after the title) and footer lines (after the
 * body), each an array of `count` texts written in order and unescaped.
 * NULL arrays with count 0 leave a piece out. */
typedef struct varnel_html4_parts {
    const char* const* styles;
    size_t style_count;
    const char* const* headers;
    size_t header_count;
    const char* const* footers;
    size_t footer_count;
} varnel_html4_parts;

/* Writes inkpress's HTML 4 page for a compiled document (the title rendered
 * as inline Markdown under the document's flags, a front matter's title
 * XML-escaped); `parts` may be NULL.  The document is NOT released.  0, or
 * -1: having written nothing for a NULL or uncompiled document or a NULL
 * stream, or after a failed write. */
int varnel_page_write_html4(varnel_document* doc, const varnel_html4_parts* parts, FILE* stream);

/* ------------------------------------------------------ line rendering */

/* Renders one piece of inline Markdown outside any document (no link
 * references, no hooks).  Stores a new NUL-terminated text for the caller to
 * free() and returns its length; NULL and -1 when it renders to nothing. */
int varnel_line_html_string(const char* text, int size, char** html, varnel_flags flags);

/* The same, written to a stream, XML-escaped under VARNEL_CDATA; no newline
 * follows.  0, or -1 for a NULL stream, when memory runs out or the stream
 * is in error. */
int varnel_line_write_html(const char* text, int size, FILE* stream, varnel_flags flags);

/* Renders the text as plain text (links give their label) and passes it byte
 * by byte to `sink`.  With `label` nonzero the bytes are shaped into an
 * anchor name: "L" in front when it does not start with a letter, and "."
 * for every byte that is not a letter, digit, '-', '_', ':' or '.'.  0, or
 * -1 when memory runs out (the sink may have had part of the text). */
typedef void (*varnel_char_sink)(int ch, void* arg);
int varnel_line_emit_chars(const char* text, int size, varnel_char_sink sink, void* arg, int label);

/* ---------------------------------------------------------------- hooks */

/* A hook gets a link's target text (not NUL-terminated: use `size`) and the
 * hook data.  The URL hook is called for links, images and URL autolinks
 * and may return a replacement target; the attribute hook is called for
 * every link-like element (pseudo-protocol forms with their prefix, such as
 * "class:x", included) and may return attribute text, written after one
 * blank, unescaped.  NULL means "leave it as it is".  Every non-NULL text
 * either hook returns is handed to the free hook, when one is set. */
typedef char* (*varnel_url_hook)(const char* text, int size, void* data);
typedef void (*varnel_free_hook)(char* text, void* data);

/* Setters; they do nothing for a NULL document.  Hooks take effect until
 * the body is generated; the footnote prefix (NULL: "fn") only when set
 * before varnel_compile, and the text must outlive the document. */
void varnel_set_url_hook(varnel_document* doc, varnel_url_hook hook);
void varnel_set_attribute_hook(varnel_document* doc, varnel_url_hook hook);
void varnel_set_free_hook(varnel_document* doc, varnel_free_hook hook);
void varnel_set_hook_data(varnel_document* doc, void* data);
void varnel_set_note_prefix(varnel_document* doc, const char* prefix);

/* ------------------------------------------------- reproducible output */

/* E-mail addresses are mangled into a pseudo-random mix of decimal and
 * hexadecimal character references.  With a seed set, the mix, and so all
 * of the document's output, depends only on the seed, the input and the
 * flags (not on the thread or on other documents); without one it comes
 * from a process-wide generator seeded once from the clock.  Only the low
 * 32 bits of the seed count.  0, or -1 for a NULL document or when memory
 * runs out (the document then keeps the generator it had). */
int varnel_set_seed(varnel_document* doc, uint64_t seed);

/* varnel_line_write_html for text on a document's page (its title, say):
 * the mangling draws from the document's generator.  0, or -1 as
 * varnel_line_write_html gives it. */
int varnel_write_line_html(varnel_document* doc, const char* text, int size, FILE* stream,
                           varnel_flags flags);

/* ---------------------------------------------------------- XML escaping */

/* Writes the bytes with " & ' < > replaced by their XML entities.  0, or
 * -1 for a NULL stream or when the stream is in error. */
int varnel_xml_write_escaped(const char* text, int size, FILE* stream);

/* The escaped copy, for the caller to free(); it is NOT NUL-terminated: use
 * the returned length.  -1 (nothing stored) when memory runs out. */
int varnel_xml_escape_copy(const char* text, int size, char** copy);

/* ---------------------------------------------------------- flag listing */

/* Lists the 23 named flags of a flag word, each marked on or off: one line
 * of blank-separated names (a "!" before the ones that are off; no newline)
 * with html_form 0, a two-column HTML table otherwise.  0, or -1 for a NULL
 * stream or when the stream is in error. */
int varnel_flags_write_list(FILE* stream, varnel_flags flags, int html_form);

/* Lists the flags a compiled document was compiled with.  0, or -1 as
 * varnel_flags_write_list gives it, and for a NULL or uncompiled document
 * (nothing is written). */
int varnel_flags_write_document(FILE* stream, const varnel_document* doc, int html_form);

/* --------------------------------------------------------- flag keywords */

/* The feature keywords of leafsmith's -f, for every program and binding
 * that takes a keyword list.  A row: the keyword (matched without regard
 * to case), the text the listings show, whether setting the bit switches
 * the feature off, whether the listings leave the row out (an alias), whether
 * the listing by value says "enable"/"disable", and the bit. */
typedef struct varnel_flag_option {
    const char* name;
    const char* description;
    int inverted;
    int hidden;
    int says_enable;
    varnel_flags flag;
} varnel_flag_option;

/* The fixed keyword table, in search order; stores its row count. */
const varnel_flag_option* varnel_flag_options(int* count);

/* Applies a comma-separated keyword list ("toc,nohtml,-style") to *flags:
 * "+" or no prefix switches a feature on, "-" or "no" switches it off.
 * 1 when every keyword was known; 0 at the first unknown one (the items
 * before it have taken effect) and for a NULL flags pointer.  A NULL list
 * is empty. */
int varnel_opt_apply_list(const char* list, varnel_flags* flags);

/* Writes the shown keywords, one a line, sorted by keyword (by_value 0) or
 * by bit value (nonzero), as leafsmith's -f '?' and -F '?' do.  0, or -1
 * for a NULL stream or when the stream is in error. */
int varnel_opt_show_table(FILE* stream, int by_value);

/* A flag word from text as -F and MARKDOWN_FLAGS read it: strtol with base
 * 0, saturated to the signed 32-bit range, its bits the word; NULL gives 0. */
varnel_flags varnel_opt_read_number(const char* text);

/* ---------------------------------------------------------- block tags */

/* Adds an HTML element name (upper case, e.g. "ASIDE") that opens a raw
 * HTML block.  The name is borrowed.  Process-wide: any thread may add
 * names, or forget them all with varnel_tag_clear_extra, while others
 * compile; a compile uses the names as they were when it started.  The
 * names are kept sorted: varnel_tag_sort_extra has nothing left to do.
 * 0, or -1 when memory runs out (the name is then not added). */
int varnel_tag_define(const char* name, int self_closing);
void varnel_tag_sort_extra(void);
void varnel_tag_clear_extra(void);

#ifdef __cplusplus
}
#endif

#endif /* VARNEL_VARNEL_H */
