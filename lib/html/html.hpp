// What the HTML writer offers the rest of the library: the block writers
// (lists and tables call back into them) and the footnote section.  The
// document and line output operations are public, in varnel.hpp.
#pragma once

#include <string_view>

#include "core/records.hpp"
#include "varnel/varnel.hpp"

namespace varnel {
inline namespace v2 {

// doc_write_html without its flush: the bytes may still be in the stream's
// buffer (for the page writers, which go on writing).
int doc_write_html_buffered(Document* doc, std::FILE* stream);

// Writes the body as doc_write_html does, but hands it to the stream as it
// is generated instead of keeping it: for callers that release the document
// right after (the page writer, doc_convert), so a large body never sits in
// memory beside its source.  Afterwards the document has no body to give.
// 0, or -1 as doc_write_html_buffered gives it.
int doc_write_html_once(Document* doc, std::FILE* stream);

// Block writer.  `element` may be empty: the chain is then not wrapped.
void html_write_blocks(Block* first, std::string_view element, const char* attributes, InlineContext* ctx);
Block* html_write_block(Block* block, InlineContext* ctx);

// Lists and definition lists.
void html_write_list(BlockKind kind, Block* first_item, InlineContext* ctx);
void html_write_dlist(Block* first_item, InlineContext* ctx);

// Tables.
enum CellAlign : int {
    CELL_ALIGN_NONE = 0,
    CELL_ALIGN_CENTER = 1,
    CELL_ALIGN_LEFT = 2,
    CELL_ALIGN_RIGHT = 3,
};

using ColumnList = RecordArray<CellAlign>;

void html_write_table(Block* table, InlineContext* ctx);
int html_write_table_row(SourceLine* row, const char* element, const ColumnList* columns, bool body_row,
                         InlineContext* ctx);

// Footnote section, appended to the context's output.
void html_write_footnotes(InlineContext* ctx);

// Renders text with flag word 0 and appends the HTML to the buffer.
void buf_append_inline(TextBuffer* buffer, const char* text, int size);
// Renders text with `flags` (restricting flags of a document carried into
// footnote texts) and appends the HTML to the buffer.  Mangled addresses
// draw from `random` (a document's; null: the process-wide generator).
void buf_append_inline_flags(TextBuffer* buffer, const char* text, int size, FlagWord flags,
                             RandomState* random);

// line_emit_chars drawing from `random`, for anchor names inside a document.
void line_emit_chars_drawing(const char* text, int size, CharSink sink, void* arg, int label,
                             RandomState* random);

// The document flags a footnote's text keeps when it is rendered on its own.
inline constexpr FlagWord NOTE_TEXT_FLAGS = NO_HTML | SAFELINK | NO_LINKS | NO_IMAGE | NO_EXT;

// XML escaping: the entity text for a byte, or null.
const char* xml_entity_for(int byte);

} // namespace v2
} // namespace varnel
