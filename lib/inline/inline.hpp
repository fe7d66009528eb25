// What the inline renderer offers the rest of the library: the context's
// lifecycle, the output primitives every writer goes through, and the three
// rendering steps (scan pushed text, flush the token queue, render a piece
// in a child context).
#pragma once

#include <cstring>

#include "core/core.hpp"
#include "varnel/varnel.hpp"

namespace varnel {
inline namespace v2 {

// A character as the renderer reads it: a byte as a signed 8-bit value, or
// NO_CHAR outside the text.  NO_CHAR equals no byte.
inline constexpr int NO_CHAR = -256;
inline constexpr char LINE_BREAK_MARK = 3;

// Lifecycle.
void inline_init(InlineContext* ctx, ReferenceTable* table);
void inline_release(InlineContext* ctx, ReferenceTable* table);
void inline_push_input(const char* bytes, int n, InlineContext* ctx);

// Rendering.
void inline_scan(InlineContext* ctx);
// inline_flush for a queue that holds runs.
void inline_flush_runs(InlineOutput* written);
// Inline: most blocks have no emphasis runs, and their text is in place.
inline void inline_flush(InlineOutput* written) {
    if (written->tokens.count != 0)
        inline_flush_runs(written);
}
void inline_render(const char* text, int n, FlagWord extra, InlineContext* ctx, const char* escape_chars);

// Cursor and character tests (offset relative to the cursor); inline, as
// the scanners ask them for nearly every byte.
inline int inline_peek(const InlineContext* ctx, int offset) {
    long long i = static_cast<long long>(ctx->pos) + offset - 1;
    if (i < 0 || i >= ctx->input.size)
        return NO_CHAR;
    return static_cast<signed char>(ctx->input.text[i]);
}

inline int inline_pull(InlineContext* ctx) {
    if (ctx->pos >= ctx->input.size)
        return NO_CHAR;
    return static_cast<signed char>(ctx->input.text[ctx->pos++]);
}

inline const char* inline_cursor(const InlineContext* ctx) { return ctx->input.text + ctx->pos; }

inline void inline_shift(InlineContext* ctx, int delta) {
    long long p = static_cast<long long>(ctx->pos) + delta;
    if (p >= 0 && p <= 0x7fffffffLL)
        ctx->pos = static_cast<int>(p);
}

inline bool inline_blank_at(const InlineContext* ctx, int offset) {
    int c = inline_peek(ctx, offset);
    return c < 0x20 || ch_space(c);
}

inline bool inline_alnum_at(const InlineContext* ctx, int offset) {
    return ch_alnum(inline_peek(ctx, offset));
}

inline bool inline_edge_at(const InlineContext* ctx, int offset) {
    return inline_blank_at(ctx, offset) || ch_punct(inline_peek(ctx, offset));
}

bool inline_is_escape(const InlineOptions& options, int ch);

// Output primitives; none escapes anything.  Inline: every writer calls
// them for nearly every piece it writes, mostly with literal strings whose
// length the compiler then knows.  They take only the output record (a
// context passes as one).
inline void inline_putc(int ch, InlineOutput* out) { buf_putc(&out->output, ch); }
inline void inline_write(const char* bytes, int n, InlineOutput* out) {
    if (n > 0)
        buf_write(&out->output, bytes, n);
}
inline void inline_puts(const char* str, InlineOutput* out) {
    inline_write(str, static_cast<int>(std::strlen(str)), out);
}
void inline_printf(InlineOutput* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Escaping writers.
void inline_put_escaped(int ch, InlineOutput* out);
void inline_put_code(InlineContext* ctx, const char* text, int n);

} // namespace v2
} // namespace varnel
