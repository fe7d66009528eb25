// Document services: the document's lifecycle (lifecycle.cpp), flag listing
// and keyword options, page assembly.  The public operations are in
// varnel.hpp; this header adds what the library and its tests use beyond
// them, and lets programs and tests name the module they use.
#pragma once

#include "core/core.hpp"
#include "varnel/varnel.hpp"

namespace varnel {
inline namespace v2 {

// An empty document with its renderer context; throws std::bad_alloc when
// memory runs out, as every C++ operation does.
Document* doc_new();
// Reading through a per-byte reader (flags not masked): a new document, or
// null when the text is too large.
Document* doc_read(ByteReader reader, void* arg, FlagWord flags);
// doc_compile for a document that is written once (doc_write_html_once)
// and released: its runs of Markdown lines are compiled a block at a time
// while they are written, so the whole tree never exists at once.
int doc_compile_to_write(Document* doc, FlagWord flags);

// flags_write_list for the flags a compiled document's context holds; -1,
// writing nothing, for a null context.
int flags_write_context(std::FILE* stream, const InlineContext* ctx, int html_form);

} // namespace v2
} // namespace varnel
