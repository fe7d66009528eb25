// Typographic substitutions: contraction apostrophes, dashes, ellipses,
// (c) (r) (tm), three fractions, curly quotes and ``quoted'' passages, and
// the removal of "&#0;".  The scanner offers every character it reads here
// first.
#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "core/core.hpp"
#include "inline/internal.hpp"

namespace varnel {
inline namespace v2 {

namespace {

struct SmartyRule {
    char trigger;
    std::string_view pattern; // "|" at either end asks for a word edge there
    std::string_view entity;  // written as "&" entity ";"; empty writes nothing
    int skip;                 // characters consumed after the trigger
};

// Searched in order: the first matching row wins.
// clang-format off
constexpr SmartyRule SMARTY_RULES[] = {
    {'\'', "'s|",      "rsquo",  0},
    {'\'', "'t|",      "rsquo",  0},
    {'\'', "'re|",     "rsquo",  0},
    {'\'', "'ll|",     "rsquo",  0},
    {'\'', "'ve|",     "rsquo",  0},
    {'\'', "'m|",      "rsquo",  0},
    {'\'', "'d|",      "rsquo",  0},
    {'-', "---",      "mdash",  2},
    {'-', "--",       "ndash",  1},
    {'.', "...",      "hellip", 2},
    {'.', ". . .",    "hellip", 4},
    {'(', "(c)",      "copy",   2},
    {'(', "(r)",      "reg",    2},
    {'(', "(tm)",     "trade",  3},
    {'3', "|3/4|",    "frac34", 2},
    {'3', "|3/4ths|", "frac34", 2},
    {'1', "|1/2|",    "frac12", 2},
    {'1', "|1/4|",    "frac14", 2},
    {'1', "|1/4th|",  "frac14", 2},
    {'&', "&#0;",     "",       3},
};
// clang-format on
static_assert(std::size(SMARTY_RULES) == 20);

constexpr bool triggers_listed() {
    for (const SmartyRule& rule : SMARTY_RULES)
        if (!inline_smarty_trigger(rule.trigger))
            return false;
    return true;
}
static_assert(triggers_listed(), "inline_smarty_trigger must name every rule's trigger");

// The rows starting with each character, which lie together in the table:
// a character is compared only against its own rows, in table order.
struct RuleRange {
    unsigned char first;
    unsigned char count;
};

constexpr std::array<RuleRange, 256> RULES_BY_TRIGGER = [] {
    std::array<RuleRange, 256> ranges{};
    for (std::size_t i = 0; i < std::size(SMARTY_RULES); ++i) {
        RuleRange& r = ranges[static_cast<unsigned char>(SMARTY_RULES[i].trigger)];
        if (r.count == 0)
            r.first = static_cast<unsigned char>(i);
        ++r.count;
    }
    return ranges;
}();

constexpr bool rows_together() {
    for (std::size_t i = 0; i < std::size(SMARTY_RULES); ++i) {
        const RuleRange& r = RULES_BY_TRIGGER[static_cast<unsigned char>(SMARTY_RULES[i].trigger)];
        if (i < r.first || i >= static_cast<std::size_t>(r.first + r.count))
            return false;
    }
    return true;
}
static_assert(rows_together(), "rows with the same trigger must be adjacent");

// The byte each row needs right after its trigger: most characters fail
// there, and are turned away before the row's edge tests.
constexpr std::array<unsigned char, std::size(SMARTY_RULES)> SECOND_BYTE = [] {
    std::array<unsigned char, std::size(SMARTY_RULES)> second{};
    for (std::size_t i = 0; i < std::size(SMARTY_RULES); ++i) {
        std::string_view p = SMARTY_RULES[i].pattern;
        if (p.front() == '|')
            p.remove_prefix(1);
        second[i] = static_cast<unsigned char>(p[1]);
    }
    return second;
}();

constexpr bool bodies_long_enough() {
    for (const SmartyRule& rule : SMARTY_RULES) {
        std::string_view p = rule.pattern;
        if (p.front() == '|')
            p.remove_prefix(1);
        if (p.back() == '|')
            p.remove_suffix(1);
        if (p.size() < 2 || p[0] != rule.trigger)
            return false;
    }
    return true;
}
static_assert(bodies_long_enough(), "every row matches its trigger and at least one byte after it");

constexpr bool rows_fit() {
    for (const RuleRange& r : RULES_BY_TRIGGER)
        if (r.count > 7)
            return false;
    return true;
}
static_assert(rows_fit(), "inline_smarty_followers holds at most 7 bytes per trigger");

// A row's bytes, its word-edge bars left out.
constexpr std::string_view row_body(std::string_view p) {
    if (p.front() == '|')
        p.remove_prefix(1);
    if (p.back() == '|')
        p.remove_suffix(1);
    return p;
}

} // namespace

constinit const std::array<SmartyFollowers, 256> inline_smarty_followers = [] {
    std::array<SmartyFollowers, 256> followers{};
    for (std::size_t i = 0; i < std::size(SMARTY_RULES); ++i) {
        const std::string_view body = row_body(SMARTY_RULES[i].pattern);
        SmartyFollowers& f = followers[static_cast<unsigned char>(SMARTY_RULES[i].trigger)];
        const unsigned char third = body.size() > 2 ? static_cast<unsigned char>(body[2]) : 0;
        std::size_t n = 0;
        while (f.second[n] != 0 && f.second[n] != SECOND_BYTE[i])
            ++n;
        if (f.second[n] == 0) { // the last slot stays 0: at most 7 rows per trigger
            f.second[n] = SECOND_BYTE[i];
            f.third[n] = third;
        } else if (f.third[n] != third) {
            f.third[n] = 0; // rows that share the second byte part at the third
        }
    }
    return followers;
}();

namespace {

void put_entity(std::string_view name, InlineOutput* out) {
    inline_putc('&', out);
    inline_write(name.data(), static_cast<int>(name.size()), out);
    inline_putc(';', out);
}

// ``text'' : the offset of the first closing single quote, or 0 when a
// backtick or the end of the text comes first.
int backtick_quote_end(const InlineContext* ctx) {
    int j = 2;
    for (;;) {
        int c = inline_peek(ctx, j);
        if (c == '\\') {
            j += 2;
        } else if (c == '`' || c == NO_CHAR) {
            return 0;
        } else if (c == '\'' && inline_peek(ctx, j + 1) == '\'') {
            return j;
        } else {
            ++j;
        }
    }
}

} // namespace

bool inline_smarty_match(const InlineContext* ctx, std::string_view pattern) {
    // The bytes first, then the edges: the bytes fail far more often.
    const bool edge_before = !pattern.empty() && pattern.front() == '|';
    if (edge_before)
        pattern.remove_prefix(1);
    if (pattern.empty())
        return false;
    const bool edge_after = pattern.back() == '|';
    if (edge_after)
        pattern.remove_suffix(1);
    for (std::size_t i = 1; i < pattern.size(); ++i)
        if (ch_tolower(inline_peek(ctx, static_cast<int>(i))) != static_cast<unsigned char>(pattern[i]))
            return false;
    if (edge_before && !inline_edge_at(ctx, -1))
        return false;
    return !edge_after || inline_edge_at(ctx, static_cast<int>(pattern.size()));
}

namespace {

bool inline_smart_quote(int* quote_state, char kind, InlineContext* ctx) {
    int bit = kind == 's' ? 1 : 2;
    if (*quote_state & bit) {
        if (!inline_edge_at(ctx, 1))
            return false;
        inline_putc('&', ctx);
        inline_putc('r', ctx);
        inline_putc(kind, ctx);
        inline_puts("quo;", ctx);
        *quote_state &= ~bit;
        return true;
    }
    if (!inline_edge_at(ctx, -1) || inline_peek(ctx, 1) == NO_CHAR)
        return false;
    inline_putc('&', ctx);
    inline_putc('l', ctx);
    inline_putc(kind, ctx);
    inline_puts("quo;", ctx);
    *quote_state |= bit;
    return true;
}

} // namespace

bool inline_smarty(int ch, int* quote_state, InlineContext* ctx) {
    if (ctx->flags & (NO_PANTS | TAGTEXT | TEXT_ONLY) || !inline_smarty_trigger(ch))
        return false;
    const RuleRange range = RULES_BY_TRIGGER[static_cast<unsigned char>(ch)];
    const int next = ch_tolower(inline_peek(ctx, 1));
    for (int i = range.first; i < range.first + range.count; ++i) {
        const SmartyRule& rule = SMARTY_RULES[i];
        if (next != SECOND_BYTE[static_cast<std::size_t>(i)] || !inline_smarty_match(ctx, rule.pattern))
            continue;
        if (!rule.entity.empty())
            put_entity(rule.entity, ctx);
        inline_shift(ctx, rule.skip);
        return true;
    }
    switch (ch) {
    case '"': return inline_smart_quote(quote_state, 'd', ctx);
    case '\'': return inline_smart_quote(quote_state, 's', ctx);
    case '`': {
        if (inline_peek(ctx, 1) != '`')
            return false;
        int end = backtick_quote_end(ctx);
        if (end == 0)
            return false;
        // Offset 1 (the second backtick) is at the cursor; the quoted text
        // starts after it.
        const char* quoted = inline_cursor(ctx) + 1;
        inline_puts("&ldquo;", ctx);
        inline_render(quoted, end - 2, 0, ctx, nullptr);
        inline_puts("&rdquo;", ctx);
        inline_shift(ctx, end + 1);
        return true;
    }
    default: return false;
    }
}

} // namespace v2
} // namespace varnel
