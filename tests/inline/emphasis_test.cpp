// Emphasis matching: the pairing edge cases, deep and long inputs that a
// recursive matcher could not take, and a randomized comparison with a
// plain implementation of the pairing rule kept here as the reference.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "inline/internal.hpp"
#include "support/inline_render.hpp"

namespace varnel {
namespace {

using testing::inline_html;

// ---------------------------------------------------------------- reference
// The pairing rule written the direct way: quadratic, recursive, and with
// the tags put into the tokens' texts as they are decided.

struct RefToken {
    int kind;
    int count;
    char ch;
    std::string text;
    std::string closing;
};

const char* const REF_OPEN[] = {"", "<em>", "<strong>"};
const char* const REF_CLOSE[] = {"", "</em>", "</strong>"};

void ref_spill(RefToken& t) {
    if (t.kind != TOKEN_TEXT) {
        t.text.append(static_cast<std::size_t>(t.count > 0 ? t.count : 0), t.ch);
        t.count = 0;
    }
}

int ref_find_closer(const std::vector<RefToken>& q, int opener, int last, int size) {
    for (int j = opener + 1; j <= last; ++j)
        if (q[j].kind == q[opener].kind && q[j].count > 0 && (q[j].count == size || q[j].count >= 3))
            return j;
    return 0;
}

void ref_match_range(std::vector<RefToken>& q, int first, int last);

void ref_match(std::vector<RefToken>& q, int opener, int last) {
    int a = q[opener].count;
    int closer = 0, size = 0;
    if (a <= 0)
        return;
    if (a == 1) {
        closer = ref_find_closer(q, opener, last, 1);
        size = 1;
    } else if (a == 2) {
        closer = ref_find_closer(q, opener, last, 2);
        size = 2;
        if (!closer) {
            closer = ref_find_closer(q, opener, last, 1);
            size = 1;
        }
    } else {
        int one = ref_find_closer(q, opener, last, 1);
        int two = ref_find_closer(q, opener, last, 2);
        if (two >= one) {
            closer = two;
            size = 2;
        } else {
            closer = one;
            size = 1;
        }
    }
    if (!closer)
        return;
    q[opener].count -= size;
    q[closer].count -= size;
    ref_match_range(q, opener, closer);
    q[opener].text.insert(0, REF_OPEN[size]);
    q[closer].closing += REF_CLOSE[size];
    ref_match(q, opener, last);
}

void ref_match_range(std::vector<RefToken>& q, int first, int last) {
    for (int i = first; i <= last; ++i)
        if (q[i].kind != TOKEN_TEXT)
            ref_match(q, i, last);
    for (int i = first + 1; i <= last - 2; ++i)
        ref_spill(q[i]);
}

std::string ref_flush(std::vector<RefToken> q) {
    ref_match_range(q, 0, static_cast<int>(q.size()) - 1);
    std::string out;
    for (RefToken& t : q) {
        ref_spill(t);
        out += t.closing;
        out += t.text;
    }
    return out;
}

// The queue as the reference sees it: the text before the first run, then
// each run followed by the text written after it.
std::vector<RefToken> snapshot(const InlineContext& ctx) {
    const std::string out(ctx.output.text ? ctx.output.text : "", static_cast<std::size_t>(ctx.output.size));
    auto text_token = [&](int from, int to) {
        return RefToken{TOKEN_TEXT, 0, 0,
                        out.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)), ""};
    };
    std::vector<RefToken> q;
    int from = 0;
    for (int i = 0; i < ctx.tokens.count; ++i) {
        const InlineToken& t = ctx.tokens.items[i];
        q.push_back(text_token(from, t.position));
        q.push_back({t.kind, t.count, t.ch, "", ""});
        from = t.position;
    }
    q.push_back(text_token(from, ctx.output.size));
    return q;
}

std::string flushed(InlineContext* ctx) {
    inline_flush(ctx);
    std::string out(ctx->output.text ? ctx->output.text : "", static_cast<std::size_t>(ctx->output.size));
    ctx->output.size = 0;
    return out;
}

// Input shapes for the structured comparison and the growth report.
struct Shape {
    const char* name;
    std::string (*make)(int);
};
const Shape SHAPES[] = {
    {"pairs *a* ",
     [](int n) {
         std::string s;
         for (int i = 0; i < n; ++i)
             s += "*a* ";
         return s;
     }},
    {"openers then closers",
     [](int n) {
         std::string s;
         for (int i = 0; i < n; ++i)
             s += "*a ";
         for (int i = 0; i < n; ++i)
             s += "a* ";
         return s;
     }},
    {"long run, single closers",
     [](int n) {
         std::string s(static_cast<std::size_t>(n), '*');
         for (int i = 0; i < n; ++i)
             s += "a*";
         return s;
     }},
    {"unmatched doubles after singles",
     [](int n) {
         std::string s;
         for (int i = 0; i < n; ++i)
             s += "*a **b ";
         return s;
     }},
    {"mixed kinds",
     [](int n) {
         std::string s;
         for (int i = 0; i < n; ++i)
             s += (i % 3 == 0) ? "***a " : (i % 3 == 1) ? "_b__ " : "c** ";
         return s;
     }},
};

// ---------------------------------------------------------------- edge cases

TEST(Emphasis, PairingEdgeCases) {
    struct Row {
        std::string markdown, html;
    };
    const std::vector<Row> rows = {
        {"*word*", "<em>word</em>"},
        {"**word**", "<strong>word</strong>"},
        {"***word***", "<strong><em>word</em></strong>"},
        {"***word** text*", "<em><strong>word</strong> text</em>"},
        {"***word* text**", "<strong><em>word</em> text</strong>"},
        {"**word*", "<em>*word</em>"},
        {"*word**", "*word**"},
        {"*one *two", "<em>one </em>two"},
        {"*a_ b*", "<em>a_ b</em>"},
        {"*a_", "*a_"},
        {"_a*", "_a*"},
        {"_a* b_ c*", "<em>a* b</em> c*"},
        {"*a **b** c*", "<em>a <strong>b</strong> c</em>"},
        {"_a __b__ c_", "<em>a <strong>b</strong> c</em>"},
        {"__word__", "<strong>word</strong>"},
        {"___word___", "<strong><em>word</em></strong>"},
        {"__word_", "<em>_word</em>"},
        {"****word****", "<strong><strong>word</strong></strong>"},
        {"*****a*****", "<strong><strong><em>a</em></strong></strong>"},
        {"**a *b* c**", "<strong>a <em>b</em> c</strong>"},
        {"*a **b c*", "<em>a **b c</em>"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(inline_html(row.markdown), row.html) << "input: [" << row.markdown << "]";
}

TEST(Emphasis, RunsDoNotPairAcrossFlushes) {
    InlineContext ctx;
    inline_init(&ctx, nullptr);
    std::vector<std::string> out;
    for (const std::string text : {"*open", "close* and *pair*"}) {
        inline_push_input(text.data(), static_cast<int>(text.size()), &ctx);
        inline_scan(&ctx);
        out.push_back(flushed(&ctx));
    }
    // After a flush the queue is empty and writes are plain text.
    inline_puts("x", &ctx);
    EXPECT_EQ(ctx.tokens.count, 0);
    EXPECT_EQ(flushed(&ctx), "x");
    inline_release(&ctx, nullptr);
    EXPECT_EQ(out, (std::vector<std::string>{"*open", "close<em> and </em>pair*"}));
}

TEST(Emphasis, TagsAndLeftoversGoAtTheRunsPositions) {
    // A run's closing tags, then its opening tags, then its leftover
    // delimiters, all before the text written after it.
    InlineContext ctx;
    inline_init(&ctx, nullptr);
    inline_puts("[t]", &ctx);
    inline_push_run(&ctx, '*', 3);
    inline_puts("x", &ctx);
    inline_push_run(&ctx, '*', 1);
    inline_puts("[C]", &ctx);
    inline_push_run(&ctx, '_', 2);
    inline_push_run(&ctx, '_', 2);
    std::vector<RefToken> before = snapshot(ctx);
    std::string got = flushed(&ctx);
    EXPECT_EQ(got, "[t]<em>**x</em>[C]<strong></strong>");
    EXPECT_EQ(got, ref_flush(before));
    inline_release(&ctx, nullptr);
}

TEST(Emphasis, FlushKeepsTheOutputBeforeTheFirstRun) {
    // Runs stand at their offsets in the output, after what earlier
    // flushes left there; an output cut back below a run leaves it at the end.
    InlineContext ctx;
    inline_init(&ctx, nullptr);
    inline_puts("kept *", &ctx);
    inline_flush(&ctx);
    inline_puts("a", &ctx);
    inline_push_run(&ctx, '*', 2);
    inline_puts("b", &ctx);
    inline_push_run(&ctx, '*', 2);
    inline_puts("c", &ctx);
    inline_flush(&ctx);
    EXPECT_EQ(std::string(ctx.output.text, static_cast<std::size_t>(ctx.output.size)),
              "kept *a<strong>b</strong>c");
    ctx.output.size = 0;
    inline_puts("xyz", &ctx);
    inline_push_run(&ctx, '_', 1);
    inline_puts("w", &ctx);
    ctx.output.size = 2;
    EXPECT_EQ(flushed(&ctx), "xy_");
    inline_release(&ctx, nullptr);
}

TEST(Emphasis, DeepNestingAndLongRunsNeedNoDeepStack) {
    // One run of n stars closed by n single stars: n pairs, each nested in
    // the next, which the plain rule would recurse 2n levels deep for.
    const int n = 100000;
    std::string text(n, '*');
    for (int i = 0; i < n; ++i)
        text += "a*";
    std::string expected;
    for (int i = 0; i < n; ++i)
        expected += "<em>";
    for (int i = 0; i < n; ++i)
        expected += "a</em>";
    EXPECT_EQ(inline_html(text), expected);

    std::string wide(n, '*');
    wide = "x" + wide + "x";
    EXPECT_EQ(inline_html(wide), wide); // one run, nothing to pair with
}

// ---------------------------------------------------------------- randomized

TEST(Emphasis, MatchesTheReferenceOnRandomText) {
    std::mt19937 rng(20261222);
    const char alphabet[] = {'*', '*', '*', '_', '_', 'a', 'b', ' '};
    for (int iter = 0; iter < 20000; ++iter) {
        std::size_t len = 1 + rng() % 48;
        std::string text;
        for (std::size_t i = 0; i < len; ++i)
            text += alphabet[rng() % sizeof alphabet];
        FlagWord flags = (iter & 1) ? STRICT : 0;
        InlineContext ctx;
        inline_init(&ctx, nullptr);
        ctx.flags = flags | NO_PANTS;
        inline_push_input(text.data(), static_cast<int>(text.size()), &ctx);
        inline_scan(&ctx);
        std::string expected = ref_flush(snapshot(ctx));
        std::string got = flushed(&ctx);
        inline_release(&ctx, nullptr);
        ASSERT_EQ(got, expected) << "input: [" << text << "] flags " << flags;
    }
}

TEST(Emphasis, MatchesTheReferenceOnRandomQueues) {
    // Queues the scanner never builds as well: runs next to runs, long runs;
    // some with more runs than a one-word set holds.
    std::mt19937 rng(7);
    for (int iter = 0; iter < 20000; ++iter) {
        InlineContext ctx;
        inline_init(&ctx, nullptr);
        int n = 1 + static_cast<int>(rng() % (iter % 16 == 0 ? 240 : 24));
        for (int i = 0; i < n; ++i) {
            unsigned pick = rng() % 5;
            if (pick < 2) {
                inline_putc('a' + static_cast<int>(i % 26), &ctx);
                continue;
            }
            char ch = pick == 4 ? '_' : '*';
            inline_push_run(&ctx, ch, 1 + static_cast<int>(rng() % (rng() % 4 == 0 ? 9 : 3)));
            if (rng() % 8 == 0)
                inline_putc('#', &ctx);
        }
        std::vector<RefToken> before = snapshot(ctx);
        std::string got = flushed(&ctx);
        inline_release(&ctx, nullptr);
        ASSERT_EQ(got, ref_flush(before)) << "iteration " << iter;
    }
}

TEST(Emphasis, MatchesTheReferenceOnStructuredShapes) {
    for (const Shape& shape : SHAPES) {
        for (int n : {1, 2, 3, 7, 50, 400}) {
            std::string text = shape.make(n);
            InlineContext ctx;
            inline_init(&ctx, nullptr);
            ctx.flags = NO_PANTS;
            inline_push_input(text.data(), static_cast<int>(text.size()), &ctx);
            inline_scan(&ctx);
            std::string expected = ref_flush(snapshot(ctx));
            std::string got = flushed(&ctx);
            inline_release(&ctx, nullptr);
            ASSERT_EQ(got, expected) << shape.name << " n=" << n;
        }
    }
}

// ---------------------------------------------------------------- growth
// Not a timed test: run with --gtest_also_run_disabled_tests to print how
// the flush time grows with the number of runs for a few input shapes.

TEST(Emphasis, DISABLED_GrowthReport) {
    for (const Shape& shape : SHAPES) {
        double previous = 0;
        for (int n = 4000; n <= 256000; n *= 2) {
            std::string text = shape.make(n);
            auto start = std::chrono::steady_clock::now();
            std::string html = inline_html(text, NO_PANTS);
            double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            std::printf("%-34s n=%7d  %9.2f ms  ratio %.2f\n", shape.name, n, ms,
                        previous > 0 ? ms / previous : 0.0);
            previous = ms;
        }
    }
}

} // namespace
} // namespace varnel
