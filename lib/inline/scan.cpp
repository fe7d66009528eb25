// The inline scanner: reads a context's input one character at a time and
// decides for each whether it is text, a typographic substitution, or the
// start of a construct (emphasis runs, links, spans, tags, superscript,
// backslash escapes, entities).  Output goes into the context's output;
// emphasis runs are queued as run tokens at their positions in it and
// resolved later by inline_flush.
#include <array>

#include "core/core.hpp"
#include "inline/internal.hpp"

namespace varnel {
inline namespace v2 {

namespace {

// Characters a backslash escapes everywhere; escape sets add more.
constexpr bool always_escapable(int c) {
    switch (c) {
    case '>':
    case '#':
    case '.':
    case '-':
    case '+':
    case '{':
    case '}':
    case ']':
    case '!':
    case '[':
    case '*':
    case '_':
    case '\\':
    case '(':
    case ')':
    case '`': return true;
    default: return false;
    }
}

bool has(const InlineContext* ctx, FlagWord bits) { return (ctx->flags & bits) != 0; }

// The backslash is written as text and the escaped character is read again
// by the next step.
void keep_backslash(InlineContext* ctx) {
    inline_putc('\\', ctx);
    inline_shift(ctx, -1);
}

void scan_backslash(InlineContext* ctx) {
    int d = inline_pull(ctx);
    switch (d) {
    case NO_CHAR: inline_putc('\\', ctx); return;
    case '&': inline_puts("&amp;", ctx); return;
    case ':':
    case '|':
        if (has(ctx, NO_TABLES))
            keep_backslash(ctx);
        else
            inline_putc(d, ctx);
        return;
    case '<': {
        int next = inline_peek(ctx, 1);
        if (next == NO_CHAR || ch_space(next))
            inline_puts("&lt;", ctx);
        else
            keep_backslash(ctx); // a following tag is still copied raw
        return;
    }
    case '^':
        if (has(ctx, STRICT | NO_SUPERSCRIPT))
            keep_backslash(ctx);
        else
            inline_putc('^', ctx);
        return;
    default:
        if (always_escapable(d) || inline_is_escape(*ctx, d))
            inline_putc(d, ctx);
        else
            keep_backslash(ctx);
        return;
    }
}

// "&" starts an entity when letters or digits (after "#" for a character
// reference) and a ";" follow; "&;" and "&#;" are not entities.
void scan_ampersand(InlineContext* ctx) {
    int start = inline_peek(ctx, 1) == '#' ? 2 : 1;
    int k = start;
    while (inline_alnum_at(ctx, k))
        ++k;
    if (k > start && inline_peek(ctx, k) == ';')
        inline_putc('&', ctx);
    else
        inline_puts("&amp;", ctx);
}

void scan_superscript(InlineContext* ctx) {
    if (has(ctx, STRICT | TAGTEXT | NO_SUPERSCRIPT) ||
        (inline_edge_at(ctx, -1) && inline_peek(ctx, -1) != ')') || inline_blank_at(ctx, 1)) {
        inline_putc('^', ctx);
        return;
    }
    const char* piece;
    int n;
    if (inline_peek(ctx, 1) == '(') {
        int saved = ctx->pos;
        inline_pull(ctx);
        n = inline_balanced(ctx, '(', ')');
        if (n < 1) {
            ctx->pos = saved;
            inline_putc('^', ctx);
            return;
        }
        piece = ctx->input.text + saved + 1;
    } else {
        n = 0;
        while (inline_alnum_at(ctx, n + 1))
            ++n;
        if (n == 0) {
            inline_putc('^', ctx);
            return;
        }
        piece = inline_cursor(ctx);
        inline_shift(ctx, n);
    }
    inline_puts("<sup>", ctx);
    inline_render(piece, n, 0, ctx, "()");
    inline_puts("</sup>", ctx);
}

// "*" and "_" (when not taken as text): count the run and queue it.
void scan_run(InlineContext* ctx, int c) {
    if (has(ctx, TAGTEXT) || (inline_blank_at(ctx, -1) && inline_blank_at(ctx, 1))) {
        inline_putc(c, ctx);
        return;
    }
    int n = 1;
    while (inline_peek(ctx, 1) == c) {
        inline_pull(ctx);
        ++n;
    }
    inline_push_run(ctx, static_cast<char>(c), n);
}

// Bytes with a case of their own in scan_char.
constexpr bool scanner_special(unsigned char c) {
    switch (c) {
    case 0:
    case LINE_BREAK_MARK:
    case '>':
    case '"':
    case '!':
    case '[':
    case '^':
    case '_':
    case '*':
    case '~':
    case '`':
    case '\\':
    case '<':
    case '&': return true;
    default: return false;
    }
}

// Bytes that scan_char and the typographic substitutions both write
// unchanged: the scanner copies a run of them in one piece.
constexpr bool plain_byte(unsigned char c) { return !scanner_special(c) && !inline_smarty_trigger(c); }

// Substitution triggers that scan_char writes unchanged and inline_smarty
// handles only through its rows (its own cases are the quotes and the
// backtick): such a byte is plain unless the next one may start a row.
constexpr bool soft_byte(unsigned char c) { return c == '.' || c == '-' || c == '(' || c == '1' || c == '3'; }

constexpr bool soft_bytes_listed() {
    for (int c = 0; c < 256; ++c)
        if (soft_byte(static_cast<unsigned char>(c)) &&
            (scanner_special(static_cast<unsigned char>(c)) || !inline_smarty_trigger(c) || c == '"' ||
             c == '\'' || c == '`'))
            return false;
    return true;
}
static_assert(soft_bytes_listed(), "a soft byte must be a trigger acted on only by rows");

// Whether no row starting with the soft byte at i can match there, by the
// two bytes after it (a full stop ending a sentence is plain: both of its
// rows need another full stop two bytes on).
bool soft_plain(const unsigned char* text, int i, int size) {
    if (i + 1 >= size)
        return true; // every row needs a byte after its trigger
    const int next = ch_tolower(text[i + 1]);
    const SmartyFollowers& f = inline_smarty_followers[text[i]];
    for (std::size_t j = 0; j < sizeof f.second; ++j) {
        if (f.second[j] == 0)
            return true;
        if (f.second[j] == next)
            return f.third[j] != 0 && (i + 2 >= size || ch_tolower(text[i + 2]) != f.third[j]);
    }
    return true;
}

constexpr ByteStops PLAIN_STOPS =
    make_byte_stops(byte_class([](int c) { return !plain_byte(static_cast<unsigned char>(c)); }));
static_assert(PLAIN_STOPS.exact, "the scanner's stop bytes must fit the nibble tables");

#ifdef VARNEL_BYTE_STOPS_AVX2
// plain_end 32 bytes at a time: the soft bytes among the stops of a window
// are passed over bit by bit, without searching the window again.
__attribute__((target("avx2"))) int plain_end_avx2(const unsigned char* text, int i, int size) {
    const ByteStopsAvx2 tables = byte_stops_avx2(PLAIN_STOPS);
    while (i < size) {
        unsigned mask;
        int next;
        if (size - i >= 32) {
            mask = byte_stops_mask(tables, text + i);
            next = i + 32;
        } else {
            // The text's last 32 bytes (size is at least 32), those before i
            // left out: nothing outside the text is read.
            const int base = size - 32;
            mask = byte_stops_mask(tables, text + base) >> (i - base);
            next = size;
        }
        for (; mask; mask &= mask - 1) {
            const int k = i + __builtin_ctz(mask);
            if (!(soft_byte(text[k]) && soft_plain(text, k, size)))
                return k;
        }
        i = next;
    }
    return size;
}
#endif

// First byte at or after i in text[0, size) that is not plain, else size.
int plain_end(const unsigned char* text, int i, int size) {
#ifdef VARNEL_BYTE_STOPS_AVX2
    if (size >= 32 && __builtin_cpu_supports("avx2"))
        return plain_end_avx2(text, i, size);
#endif
    for (;;) {
        i = first_stop(PLAIN_STOPS, text, i, size);
        // A soft byte that no row can start at is written as text too.
        if (i < size && soft_byte(text[i]) && soft_plain(text, i, size)) {
            ++i;
            continue;
        }
        return i;
    }
}

// Whether plain_run may go to plain_end_avx2 straight away for this text:
// decided once per scan rather than at every stop.
bool plain_runs_wide(const InlineContext* ctx) {
#ifdef VARNEL_BYTE_STOPS_AVX2
    return ctx->input.size >= 32 && first_stop_vectorized();
#else
    (void)ctx;
    return false;
#endif
}

// Length of the run of plain bytes at the cursor.
[[gnu::always_inline]] inline int plain_run(const InlineContext* ctx, bool wide) {
    const unsigned char* text = reinterpret_cast<const unsigned char*>(ctx->input.text);
    // The size is held: bytes read through `text` may alias it.
    const int size = ctx->input.size;
#ifdef VARNEL_BYTE_STOPS_AVX2
    if (wide)
        return plain_end_avx2(text, ctx->pos, size) - ctx->pos;
#else
    (void)wide;
#endif
    return plain_end(text, ctx->pos, size) - ctx->pos;
}

// After a code span failed at a run of n backticks (the first one just
// written as text): no span starts at any later byte of the run either,
// since every run after it is longer than n and so than what is left of it.
// Of those bytes only the last two may still start something, a quotation
// opened by two backticks; the others are text, written here at once
// instead of each failing the same search again.
void skip_failed_run(InlineContext* ctx, int n) {
    if (n <= 3)
        return;
    inline_write(inline_cursor(ctx), n - 3, ctx);
    ctx->pos += n - 3;
}

// A byte with a case of its own here must not be a plain_byte.
void scan_char(InlineContext* ctx, int c) {
    switch (c) {
    case 0: return;
    case LINE_BREAK_MARK: inline_puts(has(ctx, TAGTEXT) ? "  " : "<br/>", ctx); return;
    case '>':
        if (has(ctx, TAGTEXT))
            inline_puts("&gt;", ctx);
        else
            inline_putc(c, ctx);
        return;
    case '"':
        if (has(ctx, TAGTEXT))
            inline_puts("&quot;", ctx);
        else
            inline_putc(c, ctx);
        return;
    case '!':
        if (inline_peek(ctx, 1) != '[') {
            inline_putc(c, ctx);
            return;
        }
        inline_pull(ctx);
        if (has(ctx, TAGTEXT) || !inline_link(ctx, true))
            inline_puts("![", ctx);
        return;
    case '[':
        if (has(ctx, TAGTEXT) || !inline_link(ctx, false))
            inline_putc(c, ctx);
        return;
    case '^': scan_superscript(ctx); return;
    case '_':
        if (!has(ctx, STRICT | NO_RELAXED) && inline_alnum_at(ctx, -1) && inline_alnum_at(ctx, 1)) {
            inline_putc(c, ctx);
            return;
        }
        scan_run(ctx, c);
        return;
    case '*': scan_run(ctx, c); return;
    case '~': {
        int run = 0;
        if (has(ctx, STRICT | TAGTEXT | NO_STRIKETHROUGH) ||
            !inline_span(ctx, c, 2, false, inline_write_del, &run))
            inline_putc(c, ctx);
        return;
    }
    case '`': {
        int run = 0;
        if (has(ctx, TAGTEXT)) {
            inline_putc(c, ctx);
        } else if (!inline_span(ctx, c, 1, true, inline_write_code, &run)) {
            inline_putc(c, ctx);
            skip_failed_run(ctx, run);
        }
        return;
    }
    case '\\': scan_backslash(ctx); return;
    case '<':
        // Under TAGTEXT no tag or autolink is ever taken.
        if (has(ctx, TAGTEXT) || !inline_angle(ctx))
            inline_puts("&lt;", ctx);
        return;
    case '&': scan_ampersand(ctx); return;
    default: inline_putc(c, ctx); return;
    }
}

// False where inline_smarty surely leaves c alone: a backtick that does not
// open a quotation (most open code spans) and "&" before anything but "#".
bool smarty_may_act(const InlineContext* ctx, int c) {
    switch (c) {
    case '`': return inline_peek(ctx, 1) == '`';
    case '&': return inline_peek(ctx, 1) == '#';
    default: return true;
    }
}

} // namespace

bool inline_all_plain(const char* text, int n) {
    return n <= 0 || plain_end(reinterpret_cast<const unsigned char*>(text), 0, n) == n;
}

void inline_push_run(InlineOutput* written, char ch, int n) {
    TokenArray& q = written->tokens;
    InlineToken* run = array_append(&q);
    run->position = written->output.size; // the text after the run follows it there
    run->kind = ch == '*' ? TOKEN_STAR : TOKEN_UNDERSCORE;
    run->ch = ch;
    run->count = n;
}

void inline_scan(InlineContext* ctx) {
    int quote_state = 0; // 1: a single quote is open, 2: a double quote
    inline_memo_reset(ctx);
    const bool bare_links = has(ctx, AUTOLINK) && !has(ctx, TAGTEXT);
    const bool wide = plain_runs_wide(ctx);
    const bool pants = !has(ctx, NO_PANTS | TAGTEXT | TEXT_ONLY); // else inline_smarty does nothing
    for (;;) {
        if (bare_links) {
            if (ch_alpha(inline_peek(ctx, 1)))
                inline_bare_link(ctx);
        } else if (int run = plain_run(ctx, wide)) {
            // The run ends at a stop or at the end of the text: that byte is
            // read next without asking for a run again.
            inline_write(inline_cursor(ctx), run, ctx);
            ctx->pos += run;
        }
        int c = inline_pull(ctx);
        if (c == NO_CHAR)
            break;
        if (pants && inline_smarty_trigger(c) && smarty_may_act(ctx, c) &&
            inline_smarty(c, &quote_state, ctx))
            continue;
        scan_char(ctx, c);
    }
    ctx->pos = 0;
    ctx->input.size = 0;
}

} // namespace v2
} // namespace varnel
