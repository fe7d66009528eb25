// Line rendering (one piece of inline Markdown outside any document's
// body), the footnote section, and the setters of link hooks and footnote
// prefix.  Every rendering here runs in a fresh context: no link
// references, no hooks, no footnote prefix.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/core.hpp"
#include "html/html.hpp"
#include "inline/inline.hpp"

namespace varnel {
inline namespace v2 {

namespace {

// A fresh context on the stack, released on every way out.
struct FreshContext {
    InlineContext ctx;
    explicit FreshContext(FlagWord flags, RandomState* random = nullptr) {
        inline_init(&ctx, nullptr);
        ctx.flags = flags & FLAG_MASK;
        ctx.random = random;
    }
    ~FreshContext() { inline_release(&ctx, nullptr); }
    FreshContext(const FreshContext&) = delete;
    FreshContext& operator=(const FreshContext&) = delete;

    void render(const char* text, int size) {
        if (text && size > 0)
            inline_render(text, size, 0, &ctx, nullptr);
        inline_flush(&ctx);
    }
};

constexpr bool label_byte(int c) { return ch_alnum(c) || c == '-' || c == '_' || c == ':' || c == '.'; }

} // namespace

// ---------------------------------------------------------------- line rendering

namespace {

int html_string(const char* text, int size, char** html, FlagWord flags, RandomState* random) {
    FreshContext fresh(flags, random);
    fresh.render(text, size);
    TextBuffer& out = fresh.ctx.output;
    if (out.size == 0) {
        if (html)
            *html = nullptr;
        return -1;
    }
    const int n = out.size;
    if (!html)
        return n;
    buf_putc(&out, 0);
    *html = out.text;
    out = TextBuffer{}; // the caller owns the text now
    return n;
}

int write_line(const char* text, int size, std::FILE* stream, FlagWord flags, RandomState* random) {
    FreshContext fresh(flags, random);
    fresh.render(text, size);
    const TextBuffer& out = fresh.ctx.output;
    if (!stream)
        return -1;
    if (flags & CDATA)
        xml_write_escaped(out.text, out.size, stream);
    else if (out.size > 0)
        std::fwrite(out.text, 1, static_cast<std::size_t>(out.size), stream);
    return stream_status(stream, false);
}

} // namespace

int line_html_string(const char* text, int size, char** html, FlagWord flags) {
    return html_string(text, size, html, flags, nullptr);
}

int line_write_html(const char* text, int size, std::FILE* stream, FlagWord flags) {
    return write_line(text, size, stream, flags, nullptr);
}

int doc_write_line_html(Document* doc, const char* text, int size, std::FILE* stream, FlagWord flags) {
    return write_line(text, size, stream, flags, doc ? doc->random : nullptr);
}

void line_emit_chars(const char* text, int size, CharSink sink, void* arg, int label) {
    line_emit_chars_drawing(text, size, sink, arg, label, nullptr);
}

void line_emit_chars_drawing(const char* text, int size, CharSink sink, void* arg, int label,
                             RandomState* random) {
    if (!sink)
        return;
    char* s = nullptr;
    const int n = html_string(text, size, &s, TEXT_ONLY, random);
    // The sink may run out of memory too (the writer's own appends to the
    // body); the rendering is freed all the same.
    const std::unique_ptr<char, decltype(&std::free)> rendering(s, &std::free);
    if (label && n > 0 && !ch_alpha(static_cast<unsigned char>(s[0])))
        sink('L', arg);
    for (int i = 0; i < n; ++i) {
        const int c = static_cast<unsigned char>(s[i]);
        sink(!label || label_byte(c) ? c : '.', arg);
    }
}

void buf_append_inline_flags(TextBuffer* buffer, const char* text, int size, FlagWord flags,
                             RandomState* random) {
    if (!buffer)
        return;
    FreshContext fresh(flags, random);
    fresh.render(text, size);
    const TextBuffer& out = fresh.ctx.output;
    const int n = out.size;
    if (n <= 0)
        return;
    // Grows by exactly the rendering's length.
    buffer->text = static_cast<char*>(
        mem_realloc(buffer->text, static_cast<std::size_t>(buffer->capacity) + static_cast<std::size_t>(n)));
    buffer->capacity += n;
    std::memcpy(buffer->text + buffer->size, out.text, static_cast<std::size_t>(n));
    buffer->size += n;
}

void buf_append_inline(TextBuffer* buffer, const char* text, int size) {
    buf_append_inline_flags(buffer, text, size, 0, nullptr);
}

// ---------------------------------------------------------------- footnotes

void html_write_footnotes(InlineContext* ctx) {
    if (!ctx || ctx->note_count <= 0 || !ctx->refs)
        return;
    // Listed by number; among equal numbers in table order.  Sorting once
    // keeps many footnotes from rescanning the table per number.
    std::vector<const Reference*> notes;
    const ReferenceTable& table = *ctx->refs;
    for (int i = 0; i < table.count; ++i) {
        const Reference& ref = table.items[i];
        if ((ref.flags & REF_NOTE_USED) && ref.note_number >= 1 && ref.note_number <= ctx->note_count)
            notes.push_back(&ref);
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Reference* a, const Reference* b) { return a->note_number < b->note_number; });

    TextBuffer* out = &ctx->output;
    const char* prefix = ctx->note_prefix ? ctx->note_prefix : "fn";
    // A footnote's text keeps the document's restricting flags and nothing else.
    const FlagWord note_flags = ctx->flags & NOTE_TEXT_FLAGS;
    buf_printf(out, "\n<div class=\"footnotes\">\n<hr/>\n<ol>\n");
    for (const Reference* ref : notes) {
        buf_printf(out, "<li id=\"%s:%d\">\n<p>", prefix, ref->note_number);
        buf_append_inline_flags(out, ref->title.text, ref->title.size, note_flags, ctx->random);
        buf_printf(out, "<a href=\"#%sref:%d\" rev=\"footnote\">&#8617;</a>", prefix, ref->note_number);
        buf_printf(out, "</p></li>\n");
    }
    buf_printf(out, "</ol>\n</div>\n");
}

// ---------------------------------------------------------------- setters

void doc_set_url_hook(Document* doc, UrlHook hook) {
    if (doc)
        doc->callbacks.url_hook = hook;
}

void doc_set_attribute_hook(Document* doc, UrlHook hook) {
    if (doc)
        doc->callbacks.attribute_hook = hook;
}

void doc_set_free_hook(Document* doc, FreeHook hook) {
    if (doc)
        doc->callbacks.free_hook = hook;
}

void doc_set_hook_data(Document* doc, void* data) {
    if (doc)
        doc->callbacks.hook_data = data;
}

void doc_set_note_prefix(Document* doc, const char* prefix) {
    if (doc)
        doc->note_prefix = prefix;
}

} // namespace v2
} // namespace varnel
