// Rendering a piece of inline Markdown in isolation (link text, titles,
// superscripts, strikethrough, quoted passages): a child context on the
// stack scans and flushes the piece, and its finished HTML becomes plain
// text in the parent.
#include "core/core.hpp"
#include "inline/memo.hpp"

namespace varnel {
inline namespace v2 {

namespace {

// Releases the child even when an allocation fails halfway through.
struct ChildGuard {
    InlineContext* child;
    ReferenceTable* borrowed;
    ~ChildGuard() { inline_release(child, borrowed); }
};

} // namespace

void inline_render(const char* text, int n, FlagWord extra, InlineContext* ctx, const char* escape_chars) {
    // Most pieces (link labels, titles) are plain text: unless bare links
    // are looked for in it, such a piece comes out as it is, without a child.
    const FlagWord flags = ctx->flags | extra;
    if (!((flags & AUTOLINK) && !(flags & TAGTEXT)) && inline_all_plain(text, n)) {
        inline_write(text, n, ctx);
        return;
    }
    InlineContext child;
    inline_init(&child, ctx->refs);
    ChildGuard guard{&child, ctx->refs};
    static_cast<InlineOptions&>(child) = *ctx;
    child.flags |= extra;
    child.note_count = ctx->note_count;
    child.depth = ctx->depth + 1;
    // Pieces nested this deep come out as escaped plain text: attribute-text
    // mode renders no construct that nests, so the stack stays bounded.
    if (child.depth >= INLINE_MAX_DEPTH)
        child.flags |= TAGTEXT;
    EscapeSet set{escape_chars, ctx->escapes};
    child.escapes = escape_chars ? &set : ctx->escapes;

    // The child reads the piece where it lies instead of a copy: the piece
    // does not change while the child renders, and pieces nested hundreds
    // deep would otherwise each hold a copy of the rest of the text.  With
    // capacity 0 the bytes stay the caller's.
    if (n > 0) {
        child.input.text = const_cast<char*>(text);
        child.input.size = n;
        inline_memo_share(&child, ctx);
    }
    inline_scan(&child);
    inline_flush(&child);

    inline_write(child.output.text, child.output.size, ctx);
    ctx->note_count = child.note_count;
}

} // namespace v2
} // namespace varnel
