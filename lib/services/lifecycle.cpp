// The document's lifecycle: creating a document with its renderer context,
// reading into it, compiling it once, converting it, releasing it.  It sits
// above the modules because it joins them: reading (core) fills the lines,
// the block compiler builds the tree, and the context belongs to the inline
// renderer.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "blocks/blocks.hpp"
#include "core/core.hpp"
#include "html/html.hpp"
#include "inline/inline.hpp"
#include "services/services.hpp"

namespace varnel {
inline namespace v2 {

namespace {

// Creates a document and has `read` fill it; a read that fails or throws
// leaves no document behind.
template <typename Read> Document* read_new(Read read) {
    DocumentPtr guard(doc_new());
    Document* doc = guard.get();
    if (!read(doc))
        return nullptr;
    return guard.release();
}

} // namespace

Document* doc_new() {
    Document* doc = static_cast<Document*>(mem_zalloc(sizeof(Document)));
    try {
        doc->context = static_cast<InlineContext*>(mem_zalloc(sizeof(InlineContext)));
    } catch (...) {
        std::free(doc);
        throw;
    }
    doc->magic = DOC_MAGIC;
    return doc;
}

Document* doc_read(ByteReader reader, void* arg, FlagWord flags) {
    return read_new([&](Document* doc) { return doc_read_lines(doc, reader, arg, flags); });
}

Document* doc_read_stream(std::FILE* stream, FlagWord flags) {
    if (!stream)
        return nullptr;
    // A read that failed would otherwise pass for the end of a short text.
    return read_new(
        [&](Document* doc) { return doc_read_lines_stream(doc, stream, flags) && !std::ferror(stream); });
}

Document* doc_read_string(const char* text, int length, FlagWord flags) {
    return read_new([&](Document* doc) { return doc_read_lines_string(doc, text, length, flags); });
}

namespace {

int compile(Document* doc, FlagWord flags, bool deferred) {
    if (!doc)
        return 0;
    if (doc->compiled)
        return 1;
    doc->compiled = 1;
    if (!doc->context)
        doc->context = static_cast<InlineContext*>(mem_zalloc(sizeof(InlineContext)));
    InlineContext* ctx = doc->context;
    inline_release(ctx, nullptr);
    inline_init(ctx, nullptr);
    InlineOptions& options = *ctx; // what rendering the body will go by
    options.note_prefix = doc->note_prefix;
    options.hooks = &doc->callbacks;
    options.random = doc->random;
    options.flags = flags & FLAG_MASK;
    if (deferred && doc->input && !doc->lines && block_stream_wanted(doc->input)) {
        // Written once and released: its lines are made from the kept text
        // as the blocks are written.
        if (options.flags & FRONT_MATTER)
            doc->input->body = block_drop_front_matter(doc->input, doc->input->body, &doc->matter_title);
        doc->tree = block_compile_document_streamed(doc->input, options.flags, ctx->refs);
        return 1;
    }
    doc_lines(doc);
    if (options.flags & FRONT_MATTER)
        doc->lines = block_drop_front_matter(doc->lines, &doc->matter_title);
    SourceLine* lines = doc->lines;
    doc->lines = nullptr; // compiling takes them, and frees them should it fail
    doc->last_line = nullptr;
    doc->tree = deferred ? block_compile_document_deferred(lines, options.flags, ctx->refs)
                         : block_compile_document(lines, options.flags, ctx->refs);
    return 1;
}

} // namespace

int doc_compile(Document* doc, FlagWord flags) { return compile(doc, flags, false); }

int doc_compile_to_write(Document* doc, FlagWord flags) { return compile(doc, flags, true); }

namespace {

// Compiles and writes the body of a document that is released next.
int convert(Document* doc, std::FILE* stream, FlagWord flags) {
    if (!stream || !doc_compile_to_write(doc, flags))
        return -1;
    return doc_write_html_once(doc, stream) == 0 ? stream_status(stream, true) : -1;
}

} // namespace

int doc_convert(Document* doc, std::FILE* stream, FlagWord flags) {
    const int result = convert(doc, stream, flags);
    if (result == 0)
        doc_release(doc);
    return result;
}

int doc_convert(DocumentPtr&& doc, std::FILE* stream, FlagWord flags) {
    DocumentPtr held = std::move(doc); // released on every way out
    return convert(held.get(), stream, flags);
}

void doc_release(Document* doc) {
    if (!doc || doc->magic != DOC_MAGIC)
        return;
    if (doc->context) {
        inline_release(doc->context, nullptr);
        std::free(doc->context);
    }
    block_free(doc->tree);
    doc_release_lines(doc);
    std::free(doc->random);
    std::memset(static_cast<void*>(doc), 0, sizeof *doc);
    std::free(doc);
}

} // namespace v2
} // namespace varnel
