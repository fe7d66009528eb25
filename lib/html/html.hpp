// What the HTML writer offers the rest of the library: the block writers
// (lists and tables call back into them) and the footnote section.  The
// document and line output operations are public, in varnel.hpp.
#pragma once

#include "varnel/varnel.hpp"

namespace varnel {

void html_write_blocks(Block* first, const char* element, const char* attributes, InlineContext* ctx);
Block* html_write_block(Block* block, InlineContext* ctx);
void html_write_footnotes(InlineContext* ctx);

// Renders text with `flags` (restricting flags of a document carried into
// footnote texts) and appends the HTML to the buffer.
void buf_append_inline_flags(TextBuffer* buffer, const char* text, int size, FlagWord flags);

const char* xml_entity_for(int byte);

} // namespace varnel
