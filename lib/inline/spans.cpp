// Code spans and strikethrough: one matcher for a run of delimiters and its
// closing run, and the two writers of the content.
#include "core/core.hpp"
#include "inline/memo.hpp"

namespace varnel {
inline namespace v2 {

namespace {

template <char Ch> int step_run(InlineContext* ctx, int k) { return ctx->input.text[k] == Ch ? k + 1 : -1; }
template <char Ch> constexpr bool plain_run(int c) { return c == static_cast<unsigned char>(Ch); }

// Content of a span: the n bytes from the one just read.
const char* span_content(const InlineContext* ctx) { return ctx->input.text + ctx->pos - 1; }

} // namespace

int inline_run_length(InlineContext* ctx, int offset, int ch) {
    long long q = static_cast<long long>(ctx->pos) + offset - 1;
    const int size = ctx->input.size;
    if (q < 0 || q >= size)
        return 0;
    int start = static_cast<int>(q);
    if (ctx->input.text[start] != ch)
        return 0;
    // Most runs are one byte long: that needs no look-ahead memory.
    if (start + 1 >= size || ctx->input.text[start + 1] != ch)
        return 1;
    // A long run is met again at each of its bytes when the span fails, so
    // its end is remembered.
    int end = -1;
    if (ch == '`')
        end = memo_find<step_run<'`'>, plain_run<'`'>>(ctx, SLOT_RUN_BACKTICK, start, true);
    else if (ch == '~')
        end = memo_find<step_run<'~'>, plain_run<'~'>>(ctx, SLOT_RUN_TILDE, start, true);
    else
        end = skip_byte(ctx->input.text, start, size, static_cast<unsigned char>(ch));
    return (end < 0 ? size : end) - start;
}

int inline_find_closer(InlineContext* ctx, int ch, int length, int* size_found) {
    int from = ctx->pos - 1 + length;
    int found = 0;
    int at = memo_span_closer(ctx, ch, from, length, &found);
    if (at < 0)
        return -1;
    *size_found = found;
    return at - from;
}

bool inline_span(InlineContext* ctx, int ch, int minimum_run, bool space_allowed, SpanWriter writer,
                 int* opening) {
    int run = inline_run_length(ctx, 0, ch);
    *opening = run;
    if (!space_allowed && ch_space(inline_peek(ctx, run)))
        return false;
    if (run < minimum_run || run == 0)
        return false;
    int closing = 0;
    int distance = inline_find_closer(ctx, ch, run, &closing);
    if (distance < 0)
        return false;
    // A shorter closing run leaves the rest of the opening run to the content.
    int content = ctx->pos - 1 + closing;
    int n = distance + (run - closing);
    ctx->pos = content + 1;
    writer(ctx, n);
    ctx->pos = content + n + closing;
    return true;
}

void inline_write_code(InlineContext* ctx, int n) {
    const char* text = span_content(ctx);
    if (n > 1 && text[n - 1] == ' ')
        --n;
    if (n > 0 && text[0] == ' ') {
        ++text;
        --n;
    }
    inline_puts("<code>", ctx);
    inline_put_code(ctx, text, n);
    inline_puts("</code>", ctx);
}

void inline_write_del(InlineContext* ctx, int n) {
    inline_puts("<del>", ctx);
    inline_render(span_content(ctx), n, 0, ctx, nullptr);
    inline_puts("</del>", ctx);
}

} // namespace v2
} // namespace varnel
