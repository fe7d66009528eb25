// The inline context: creation and release, the cursor and character tests
// every scanner uses, and the output primitives.  All output lands in
// `output` at once; emphasis runs wait in the token queue as positions in
// it until inline_flush places their tags.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.hpp"
#include "inline/internal.hpp"

namespace varnel {
inline namespace v2 {

void inline_init(InlineContext* ctx, ReferenceTable* table) {
    if (!ctx)
        return;
    *ctx = InlineContext{};
    ctx->refs = table ? table : ref_table_new();
}

void inline_release(InlineContext* ctx, ReferenceTable* table) {
    if (!ctx)
        return;
    buf_release(&ctx->input);
    buf_release(&ctx->output);
    array_release(&ctx->tokens);
    if (ctx->refs != table)
        ref_table_free(ctx->refs);
    inline_memo_free(ctx);
    *ctx = InlineContext{};
}

void inline_push_input(const char* bytes, int n, InlineContext* ctx) {
    if (n > 0)
        buf_write(&ctx->input, bytes, n);
}

// ---------------------------------------------------------------- cursor

bool inline_is_escape(const InlineOptions& options, int ch) {
    if (ch == NO_CHAR || ch == 0)
        return false;
    for (const EscapeSet* set = options.escapes; set; set = set->next)
        if (set->chars && std::strchr(set->chars, static_cast<char>(ch)))
            return true;
    return false;
}

// ---------------------------------------------------------------- output

// Written whole, however long: a cut result would leave a tag unclosed.
void inline_printf(InlineOutput* out, const char* format, ...) {
    char small[80];
    std::va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0)
        return;
    if (static_cast<std::size_t>(n) < sizeof small) {
        inline_write(small, n, out);
        return;
    }
    TextBuffer& html = out->output;
    buf_reserve(&html, n + 1);
    va_start(args, format);
    std::vsnprintf(html.text + html.size, static_cast<std::size_t>(n) + 1, format, args);
    va_end(args);
    html.size += n;
}

void inline_put_escaped(int ch, InlineOutput* out) {
    switch (ch) {
    case '<': inline_write("&lt;", 4, out); break;
    case '>': inline_write("&gt;", 4, out); break;
    case '&': inline_write("&amp;", 5, out); break;
    default: inline_putc(ch, out); break;
    }
}

namespace {

// Bytes inline_put_code writes as they are.
constexpr bool plain_code_byte(char c) {
    return c != LINE_BREAK_MARK && c != '\\' && c != '<' && c != '>' && c != '&';
}

constexpr ByteClass PLAIN_CODE_BYTES =
    byte_class([](int c) { return plain_code_byte(static_cast<char>(c)); });

constexpr ByteStops CODE_STOPS =
    make_byte_stops(byte_class([](int c) { return !plain_code_byte(static_cast<char>(c)); }));
static_assert(CODE_STOPS.exact, "the code writer's stop bytes must fit the nibble tables");

// The end of the run of plain bytes from i.  Code runs are long (a code
// block's lines, a span over many lines): after a few bytes the search
// goes on many bytes a step.
int plain_code_end(const char* text, int i, int n) {
    constexpr int NEAR = 16;
    if (n - i <= NEAR)
        return skip_bytes_wide(PLAIN_CODE_BYTES, text, i, n);
    const int near = i + NEAR;
    i = skip_bytes_wide(PLAIN_CODE_BYTES, text, i, near);
    return i < near ? i : first_stop(CODE_STOPS, reinterpret_cast<const unsigned char*>(text), i, n);
}

} // namespace

void inline_put_code(InlineContext* ctx, const char* text, int n) {
    for (int i = 0; i < n; ++i) {
        // Runs of plain bytes go out in one write.
        int run = plain_code_end(text, i, n);
        if (run > i) {
            inline_write(text + i, run - i, ctx);
            i = run - 1;
            continue;
        }
        char c = text[i];
        if (c == LINE_BREAK_MARK) {
            inline_write("  ", 2, ctx);
        } else if (c == '\\' && i + 1 < n && inline_is_escape(*ctx, static_cast<signed char>(text[i + 1]))) {
            inline_put_escaped(static_cast<unsigned char>(text[++i]), ctx);
        } else {
            inline_put_escaped(static_cast<unsigned char>(c), ctx);
        }
    }
}

} // namespace v2
} // namespace varnel
