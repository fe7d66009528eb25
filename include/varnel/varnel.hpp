// varnel: Markdown to HTML.  The library's external operations, following
// one lifecycle per Document: read, compile once, write, release.
//
//   Document* doc = doc_read_string(text, n, 0);
//   doc_compile(doc, flags);
//   doc_write_html(doc, stdout);
//   doc_release(doc);
//
// Texts returned by doc_generate_html and doc_title stay valid until
// doc_release; texts returned by line_html_string, xml_escape_copy and
// page_collect_styles belong to the caller, who frees them with free().
//
// Results, one convention for each kind of operation:
// - Reading returns a new Document, or null: for a null stream, a stream
//   in error once read (a read failed), a text too large to hold.  The
//   title accessors return text or null.
// - Making text in memory (doc_generate_html, line_html_string,
//   xml_escape_copy, page_collect_styles) returns its length in bytes and
//   stores the text; -1, nothing stored, for what cannot have a text (a
//   null or uncompiled document, a null pointer).  line_html_string stores
//   null and returns -1 for a text that renders to nothing as well, and
//   page_collect_styles null and 0 for a document without style blocks.
// - Writing to a stream returns 0, or -1 when there was nothing to write
//   from or to (a null or uncompiled document, a null stream) or the
//   stream is in error when the call ends: a write failed, in the call or
//   before it.  The calls that write a whole body or page (doc_write_html,
//   doc_convert, page_write_xhtml, page_write_html4) flush the stream
//   before they answer, so that a full disk shows in their result; the
//   others leave their bytes in the stream's buffer, where a failure may
//   show only at the caller's fflush or fclose.  page_write_styles returns
//   the count of bytes written instead of 0.
// - doc_compile and opt_apply_list answer yes or no: 1 or 0.
// - Setting (hooks, prefix, seed, block tags) returns nothing.
// Malformed Markdown is never an error.  Running out of memory is never a
// result: it throws std::bad_alloc once the call has released what it had
// allocated (the handle forms of doc_convert and page_write_xhtml release
// their document then too; the raw forms leave it to the caller).  A
// document that met a failure may be incomplete: the only thing left to do
// with it is doc_release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "varnel/records.hpp"

// The operations below are the interface a shared build exports; the rest
// of the library is compiled with hidden visibility.
#pragma GCC visibility push(default)

namespace varnel {
inline namespace v2 {

// Reading and release.
Document* doc_read_stream(std::FILE* stream, FlagWord flags);
Document* doc_read_string(const char* text, int length, FlagWord flags);
const char* doc_title(const Document* doc);
const char* doc_author(const Document* doc);
const char* doc_date(const Document* doc);
// The title: of the front matter of a document compiled with FRONT_MATTER,
// as plain text, or null.  doc_title gives the same pointer when the
// document has no title block.
const char* doc_matter_title(const Document* doc);
void doc_release(Document* doc);

// Owning handle for callers: releases through doc_release.  Some calls
// consume their document (doc_convert, page_write_xhtml and the handle form
// of page_write_html4 release it): give them the handle itself,
// std::move(handle), never handle.get().
struct DocumentReleaser {
    void operator()(Document* doc) const { doc_release(doc); }
};
using DocumentPtr = std::unique_ptr<Document, DocumentReleaser>;

// Compiling: 1, or 0 for a null document.  A second compile does nothing
// and answers 1; the flags of the first stay in force.
int doc_compile(Document* doc, FlagWord flags);

// Block tags added by the caller (upper-case names, borrowed), for the
// whole process.  Any thread may add or clear them while others compile;
// a compile uses the tags as they were when it started.  The table is kept
// sorted, so tag_sort_extra has nothing left to do.
void tag_define(const char* name, int self_closing);
void tag_sort_extra();
void tag_clear_extra();

// Document output.  The body is generated once and belongs to the
// document; doc_write_html writes it and a newline (XML-escaped under
// CDATA) and flushes the stream.
int doc_generate_html(Document* doc, char** html);
int doc_write_html(Document* doc, std::FILE* stream);
// Compiles, writes the body and releases the document.  The raw form
// releases only when it returns 0 (-1: a null document or stream, or a
// failed write: the document is still the caller's); the handle form takes
// the document out of the handle, which is empty afterwards whatever the
// result.  As the body goes out while it is made, a failed write ends the
// rendering: the rest of the document is not made (nor its hooks called),
// and the document has no body left: every output call on it gives -1.
int doc_convert(Document* doc, std::FILE* stream, FlagWord flags);
int doc_convert(DocumentPtr&& doc, std::FILE* stream, FlagWord flags);

// Line rendering.  line_write_html writes no newline and does not flush.
using CharSink = void (*)(int ch, void* arg);
int line_html_string(const char* text, int size, char** html, FlagWord flags);
int line_write_html(const char* text, int size, std::FILE* stream, FlagWord flags);
void line_emit_chars(const char* text, int size, CharSink sink, void* arg, int label);

// Hooks and the footnote id prefix.
void doc_set_url_hook(Document* doc, UrlHook hook);
void doc_set_attribute_hook(Document* doc, UrlHook hook);
void doc_set_free_hook(Document* doc, FreeHook hook);
void doc_set_hook_data(Document* doc, void* data);
void doc_set_note_prefix(Document* doc, const char* prefix);

// Reproducible output.  E-mail addresses are mangled into a pseudo-random
// mix of decimal and hexadecimal references.  With a seed set, that mix,
// and so all of the document's output, depends only on the seed, the input
// and the flags; without one it draws from a process-wide generator seeded
// once from the clock.  A seed gives the mix that builds seeding the C
// library's generator with that value gave (only its low 32 bits count).
void doc_set_seed(Document* doc, std::uint64_t seed);
// line_write_html for text on a document's page (its title, say): the
// mangling draws from the document's generator, before the body's if it
// comes first.
int doc_write_line_html(Document* doc, const char* text, int size, std::FILE* stream, FlagWord flags);

// XML escaping.
int xml_write_escaped(const char* text, int size, std::FILE* stream);
int xml_escape_copy(const char* text, int size, char** copy);

// Flag listing: the 23 named flags on one line, or as an HTML table.
int flags_write_list(std::FILE* stream, FlagWord flags, int html_form);

// Flag keywords, as leafsmith's -f and -F take them.  The table is fixed
// (keywords are searched in its order, case-blind); the listings sort a
// copy.
struct FlagOption {
    const char* name;        // matched without regard to case
    const char* description; // shown by the listings
    int inverted;            // setting the bit switches the feature off
    int hidden;              // an alias the listings leave out
    int says_enable;         // the listing by value says "enable"/"disable"
    FlagWord flag;
};
inline constexpr int FLAG_OPTION_COUNT = 28;
extern const FlagOption flag_options[FLAG_OPTION_COUNT];

// Applies a comma-separated keyword list ("toc,nohtml,-style") to *flags:
// "+" or no prefix switches a feature on, "-" or "no" switches it off.  1
// when every keyword was known, 0 at the first unknown one (the items before
// it have taken effect, the rest are not looked at).  A null list is empty.
int opt_apply_list(const char* list, FlagWord* flags);

// Writes one line per shown keyword: "%16s : %s\n" by keyword, or
// "%08lx : [enable |disable ]%s\n" by bit value.
enum class TableOrder { BY_KEYWORD, BY_VALUE };
int opt_show_table(std::FILE* stream, TableOrder order);

// A flag word from text: strtol with base 0 (0x hexadecimal, 0 octal),
// saturated to the signed 32-bit range, whose bits are the word (-1 sets
// every bit).  No digits give 0.
FlagWord opt_read_number(const char* text);

// Pages and style blocks.
// Compiles, writes the XHTML page and releases the document: like
// doc_convert, the raw form releases only when it returns 0, the handle form
// always empties the handle.  page_write_styles returns the bytes written,
// or -1 when there were none or the stream took fewer.
int page_write_xhtml(Document* doc, FlagWord flags, std::FILE* stream);
int page_write_xhtml(DocumentPtr&& doc, FlagWord flags, std::FILE* stream);
int page_write_styles(const Document* doc, std::FILE* stream);
int page_collect_styles(const Document* doc, char** styles);

// What an HTML 4 page carries besides the document: style sheet addresses
// (one link each, after the meta lines), head lines (after the title) and
// footer lines (after the body), each in order and written unescaped.
struct Html4Parts {
    const char* const* styles = nullptr;
    std::size_t style_count = 0;
    const char* const* headers = nullptr;
    std::size_t header_count = 0;
    const char* const* footers = nullptr;
    std::size_t footer_count = 0;
};

// Writes inkpress's HTML 4 page for a compiled document: generator line,
// style sheet links, the title rendered as inline Markdown under the
// document's flags (a front matter's title XML-escaped), head lines, body,
// footer lines.  The document is not released.  0, or -1: having written
// nothing for a null or uncompiled document or a null stream, or after a
// failed write.
int page_write_html4(Document* doc, const Html4Parts& parts, std::FILE* stream);
// The same page for a document read but not yet compiled: compiles it with
// `flags`, writes the page and releases the document, the handle empty
// afterwards whatever the result.  Like doc_convert it compiles a block at
// a time while writing, and the body goes out as it is made instead of
// being kept: less memory than doc_compile and the form above, for the
// same bytes; a failed write ends the rendering.  0, or -1: nothing
// written for a null document or stream, or after a failed write.
int page_write_html4(DocumentPtr&& doc, FlagWord flags, const Html4Parts& parts, std::FILE* stream);

} // namespace v2
} // namespace varnel

#pragma GCC visibility pop
