// Raw HTML tags and comments after "<", autolinks in angle brackets and
// bare ones, the e-mail test and the mangling of addresses into numeric
// character references.
#include <cstdint>

#include "core/core.hpp"
#include "inline/memo.hpp"

namespace varnel {
// Turns text at the cursor into a raw tag, a comment or a link. inline_angle and inline_bare_link
// measure a candidate from ctx->pos with remembered searches; either may pass it to
// inline_autolink, which writes a mail or protocol link. The step functions drive those searches:
// -1 marks a stop byte, any other result is the next index to read. When a construct is declined,
// pos and the output stay as they were, so the caller can still treat the text another way.
inline namespace v2 {

namespace {

// Bytes come back as 0 to 255, unlike the signed values of inline_peek. Steps of two can land past
// the end, where NO_CHAR matches no byte.
int byte_at(const InlineContext* ctx, int k) {
    if (k < 0 || k >= ctx->input.size)
        return NO_CHAR;
    return static_cast<unsigned char>(ctx->input.text[k]);
}

constexpr bool mail_local_char(int c) {
    return ch_alnum(c) || c == '.' || c == '_' || c == '-' || c == '+' || c == '*';
}
// The local part's set without '*'. Neither set holds '@', so a second one makes the address fail.
constexpr bool mail_domain_char(int c) { return ch_alnum(c) || c == '.' || c == '_' || c == '-' || c == '+'; }

constexpr bool bare_end_char(int c) {
    switch (c) {
    case '\'':
    case '"':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '<':
    case '>':
    case '`': return true;
    default: return false;
    }
}

// A backslash takes the next byte into the count (a final one only itself).
int step_angle_stop(InlineContext* ctx, int k) {
    int c = byte_at(ctx, k);
    if (c == '>' || ch_space(c))
        return -1;
    // In "a\>b>" the step from index 1 goes to 3, so the escaped '>' at 2 is not taken as the
    // stop.
    return c == '\\' ? k + 2 : k + 1;
}

// Must hold only for bytes that step_angle_stop passes by one; a backslash is left out because it
// moves by two. The other plain_ tests pair with their steps in the same way.
constexpr bool plain_angle_stop(int c) { return c != '>' && c != '\\' && !ch_space(c); }

constexpr bool plain_tag_char(int c) { return ch_alnum(c) || c == '/'; }

int step_not_tag_char(InlineContext* ctx, int k) {
    int c = byte_at(ctx, k);
    return ch_alnum(c) || c == '/' ? k + 1 : -1;
}

int step_greater(InlineContext* ctx, int k) { return byte_at(ctx, k) == '>' ? -1 : k + 1; }
constexpr bool plain_greater(int c) { return c != '>'; }

int step_bare_end(InlineContext* ctx, int k) {
    int c = byte_at(ctx, k);
    if (ch_space(c) || bare_end_char(c))
        return -1;
    return c == '\\' ? k + 2 : k + 1;
}

constexpr bool plain_bare_end(int c) { return c != '\\' && !ch_space(c) && !bare_end_char(c); }

int step_mail_local(InlineContext* ctx, int k) { return mail_local_char(byte_at(ctx, k)) ? k + 1 : -1; }
int step_mail_domain(InlineContext* ctx, int k) { return mail_domain_char(byte_at(ctx, k)) ? k + 1 : -1; }
int step_dot(InlineContext* ctx, int k) { return byte_at(ctx, k) == '.' ? -1 : k + 1; }
constexpr bool plain_dot(int c) { return c != '.'; }

// inline_is_email for the n bytes at q of the input, with the searches
// remembered: a bare autolink is tried at every letter of a word.
bool mail_at(InlineContext* ctx, int q, int n) {
    const int end = q + n;
    int at = memo_find<step_mail_local, mail_local_char>(ctx, SLOT_MAIL_LOCAL, q, true);
    // The searches are not bounded by end, so a hit at or beyond it lies outside the candidate and
    // must be checked for.
    if (at < 0 || at >= end || byte_at(ctx, at) != '@')
        return false;
    int domain = at + 1;
    if (domain < end && byte_at(ctx, domain) == '.')
        return false;
    int stop = memo_find<step_mail_domain, mail_domain_char>(ctx, SLOT_MAIL_DOMAIN, domain, true);
    if (stop >= 0 && stop < end)
        return false;
    int dot = memo_find<step_dot, plain_dot>(ctx, SLOT_DOT, domain, true);
    return dot >= 0 && dot < end - 1;
}

} // namespace

// Applies the rule of mail_at to text that need not lie in the input, scanning it directly.
bool inline_is_email(const char* text, int n) {
    static constexpr ByteClass MAIL_LOCAL = byte_class(mail_local_char);
    int i = skip_bytes(MAIL_LOCAL, text, 0, n);
    if (i >= n || text[i] != '@')
        return false;
    ++i;
    if (i < n && text[i] == '.')
        return false;
    bool dot = false;
    for (; i < n && mail_domain_char(static_cast<unsigned char>(text[i])); ++i)
        if (text[i] == '.' && i + 1 < n)
            dot = true;
    // The loop halts at the first byte outside the domain set, so i == n proves that the whole
    // rest belongs to it.
    return i == n && dot;
}

// One draw per byte, from the document's generator or the process-wide one.
void inline_put_mangled(const char* text, int n, InlineContext* ctx) {
    // Draws are fetched in blocks to keep the array fixed: 150 bytes take 64, 64 and 22.
    constexpr int CHUNK = 64;
    std::uint32_t draws[CHUNK];
    for (int done = 0; done < n; done += CHUNK) {
        const int m = n - done < CHUNK ? n - done : CHUNK;
        random_draw(ctx->random, draws, m);
        for (int i = 0; i < m; ++i) {
            unsigned value = static_cast<unsigned char>(text[done + i]);
            inline_puts("&#", ctx);
            // The low bit picks the notation: '@' becomes "&#x40;" or "&#64;".
            if (draws[i] & 1)
                inline_printf(ctx, "x%02x;", value);
            else
                inline_printf(ctx, "%02u;", value);
        }
    }
}

namespace {

bool inline_tag_refused(const InlineContext* ctx) {
    if (ctx->flags & NO_HTML)
        return true;
    // Offset 1 is the byte at pos itself, since inline_peek counts from the byte before the
    // cursor.
    int first = ch_tolower(inline_peek(ctx, 1));
    // The alphanumeric test keeps longer names out: "<a href" is refused, "<abbr>" is not.
    if ((ctx->flags & NO_LINKS) && first == 'a' && !inline_alnum_at(ctx, 2))
        return true;
    if ((ctx->flags & NO_IMAGE) && first == 'i' && ch_tolower(inline_peek(ctx, 2)) == 'm' &&
        ch_tolower(inline_peek(ctx, 3)) == 'g' && !inline_alnum_at(ctx, 4))
        return true;
    return false;
}

// The n bytes must start at ctx->pos, because both the text and mail_at are read from there.
bool inline_autolink(InlineContext* ctx, int n) {
    if (ctx->flags & NO_LINKS)
        return false;
    const char* text = inline_cursor(ctx);
    bool mailto = n > 7 && inline_starts_nocase(text, n, "mailto:", 7);
    if (mailto || mail_at(ctx, ctx->pos, n)) {
        inline_puts("<a href=\"", ctx);
        if (!mailto)
            inline_put_mangled("mailto:", 7, ctx);
        inline_put_mangled(text, n, ctx);
        inline_puts("\">", ctx);
        if (mailto)
            inline_put_mangled(text + 7, n - 7, ctx);
        else
            inline_put_mangled(text, n, ctx);
        inline_puts("</a>", ctx);
        return true;
    }
    if (!inline_has_protocol(text, n))
        return false;
    if (ctx->flags & TEXT_ONLY) {
        inline_put_url(text, n, ctx, true);
        return true;
    }
    inline_link_open(ctx, inline_plain_link_kind(), text, n);
    inline_putc('>', ctx);
    inline_put_url(text, n, ctx, true);
    inline_puts("</a>", ctx);
    return true;
}

} // namespace

bool inline_angle(InlineContext* ctx) {
    if (ctx->flags & TAGTEXT)
        return false;
    const int start = ctx->pos;
    const int size = ctx->input.size;
    if (start >= size)
        return false;
    bool aligned = start == 0 || ctx->input.text[start - 1] != '\\';
    int stop = memo_find<step_angle_stop, plain_angle_stop, true>(ctx, SLOT_ANGLE_STOP, start, aligned);
    // Refuses a candidate with no stop byte, and an empty one such as "<>" or "< a".
    if (stop < 0 || stop == start)
        return false;
    const char* text = ctx->input.text + start;
    int n = stop - start;
    int other = memo_find<step_not_tag_char, plain_tag_char>(ctx, SLOT_NOT_TAG_CHAR, start, true);
    // A first non-name byte at or after stop means the whole candidate is letters, digits and
    // slashes, as in "<br/>".
    bool plain_name = other < 0 || other >= stop;
    bool comment = n > 2 && text[0] == '!' && text[1] == '-' && text[2] == '-';
    if (plain_name || comment) {
        // The search begins at stop, which may be a space before attributes. For "<a href=x>" with
        // start 1, stop is 2 and gt is 9.
        int gt = memo_find<step_greater, plain_greater>(ctx, SLOT_GREATER, stop, true);
        if (gt < 0 || inline_tag_refused(ctx))
            return false;
        inline_putc('<', ctx);
        inline_write_raw(text, gt - start, ctx);
        // The '>' is neither written nor passed here; it is the next byte the caller reads.
        ctx->pos = gt;
        return true;
    }
    // A link must run right up to '>', so one cut short by a space is declined. Here the '>' is
    // consumed, as it is not part of the output text.
    if (byte_at(ctx, stop) == '>' && inline_autolink(ctx, n)) {
        ctx->pos = stop + 1;
        return true;
    }
    return false;
}

bool inline_bare_link(InlineContext* ctx) {
    const int start = ctx->pos;
    const int size = ctx->input.size;
    if (start >= size)
        return false;
    // From a start that ends nothing and escapes nothing (a letter, where
    // the scanner tries), every later byte is read the same way whatever
    // came before, so proven ends may be shared.
    int first = byte_at(ctx, start);
    bool aligned = start == 0 || ctx->input.text[start - 1] != '\\' ||
                   (first != '\\' && !ch_space(first) && !bare_end_char(first));
    int end = memo_find<step_bare_end, plain_bare_end>(ctx, SLOT_BARE_END, start, aligned);
    int n = (end < 0 ? size : end) - start;
    if (n > 1 && inline_autolink(ctx, n)) {
        ctx->pos = start + n;
        return true;
    }
    return false;
}

} // namespace v2
} // namespace varnel
