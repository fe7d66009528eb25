// The remembered look-ahead must never change a result: random texts full
// of triggers render the same with and without it, texts that follow each
// other in one context do not see each other's memory, and pathological
// texts still give the plain scan's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "inline/links_fixture.hpp"
#include "inline/memo.hpp"

namespace varnel::testing {
namespace {

std::string render_with(const std::string& text, InlineRun run, MemoMode memo) {
    run.memo = memo;
    return render_inline(text, run);
}

const char* const kPieces[] = {
    "[",    "]",     "(",  ")",       "<",       ">",    "`",    "``", "~~", "~",   "\\",
    "\"",   "'",     " ",  "\n",      "=",       "x",    "1",    "a",  "@",  ".",   "!",
    "^",    "*",     "_",  "http://", "mailto:", "id:",  "raw:", "/",  "-",  "!--", "=10x20 ",
    "[^n]", "[foo]", "](", "<a ",     "\x03",    "\xc3", "&",    ";",  ":",  "|",
};

std::string random_text(std::mt19937& rng, int pieces) {
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(kPieces)) - 1);
    std::string s;
    for (int i = 0; i < pieces; ++i)
        s += kPieces[pick(rng)];
    return s;
}

TEST(LinksMemo, SameOutputWithAndWithoutMemory) {
    std::mt19937 rng(12345);
    const FlagWord flag_sets[] = {
        0, AUTOLINK, AUTOLINK | VNL_1_COMPAT, FOOTNOTE | NO_HTML, SAFELINK | NO_PANTS, TEXT_ONLY | AUTOLINK};
    InlineRun run;
    run.refs = {{"foo", "/f", "T"}, {"^n", "", "Note.", 0, 0, true}, {"x", "/x", ""}};
    for (int round = 0; round < 600; ++round) {
        // Mostly texts long enough that the tables are built, some short.
        int pieces = round % 5 == 0 ? 20 : 150 + round % 7 * 100;
        std::string text = random_text(rng, pieces);
        run.flags = flag_sets[round % std::size(flag_sets)];
        std::string plain = render_with(text, run, MEMO_NEVER);
        std::string remembered = render_with(text, run, MEMO_ALWAYS);
        ASSERT_EQ(plain, remembered) << "flags " << run.flags << " text:\n" << text;
    }
}

TEST(LinksMemo, NarrowAlphabets) {
    // Few distinct bytes make deep nesting, long runs and many near misses.
    const std::vector<std::string> alphabets = {"[]\\(", "`` ` a", "~~a ", "<a>\\ ", "(\"') =x1", "a@.b\\ :"};
    std::mt19937 rng(99);
    for (const std::string& alphabet : alphabets) {
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        for (int round = 0; round < 60; ++round) {
            std::string text;
            for (int i = 0; i < 600; ++i)
                text += alphabet[pick(rng)];
            InlineRun run;
            run.flags = AUTOLINK;
            ASSERT_EQ(render_with(text, run, MEMO_NEVER), render_with(text, run, MEMO_ALWAYS)) << text;
        }
    }
}

TEST(LinksMemo, NextTextInSameBufferIsNotConfused) {
    // Same size, same buffer: what the first text proved must not leak.
    const std::vector<std::vector<std::string>> sequences = {
        {"<a" + std::string(300, 'b'), "<a" + std::string(299, 'b') + ">"},
        {"[" + std::string(300, 'b'), "[" + std::string(299, 'b') + "]"},
        {"`" + std::string(300, 'b'), "`" + std::string(299, 'b') + "`"},
        {"[a](" + std::string(300, 'b'), "[a](" + std::string(299, 'b') + ")"},
    };
    for (const auto& texts : sequences) {
        InlineRun run;
        run.memo = MEMO_ALWAYS;
        std::vector<std::string> together = render_each(texts, run);
        for (std::size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(together[i], render_inline(texts[i], run)) << texts[i];
    }
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Compares long texts without printing them whole.
#define EXPECT_SAME_TEXT(a, b)                                                                               \
    do {                                                                                                     \
        std::string x_ = (a), y_ = (b);                                                                      \
        auto at_ = std::mismatch(x_.begin(), x_.end(), y_.begin(), y_.end());                                \
        EXPECT_TRUE(x_ == y_) << "sizes " << x_.size() << " and " << y_.size() << ", first difference at "   \
                              << (at_.first - x_.begin());                                                   \
    } while (0)

TEST(LinksMemo, PathologicalTextsComplete) {
    const int n = 20000;
    EXPECT_SAME_TEXT(render_inline(repeat("[", n)), repeat("[", n));
    EXPECT_SAME_TEXT(render_inline(repeat("<a", n)), repeat("&lt;a", n));
    EXPECT_SAME_TEXT(render_inline(repeat("<a ", n)), repeat("&lt;a ", n));
    EXPECT_SAME_TEXT(render_inline(repeat("[a](", n)), repeat("[a](", n));
    EXPECT_SAME_TEXT(render_inline(repeat("[](\"", n), NO_PANTS), repeat("[](\"", n));
    EXPECT_SAME_TEXT(render_inline(std::string(n, '`') + "x"), std::string(n, '`') + "x");
    EXPECT_SAME_TEXT(render_inline(std::string(n, 'a'), AUTOLINK), std::string(n, 'a'));
    // A bracket closed only at the very end: every "[" finds its partner far away.
    std::string nested = repeat("[", n) + repeat("]", n);
    EXPECT_SAME_TEXT(render_inline(nested), nested);
    // Backtick runs growing in length: no run ever finds a closer.
    std::string runs;
    for (int k = 1; k <= 150; ++k)
        runs += std::string(static_cast<std::size_t>(k), '`') + "x";
    EXPECT_SAME_TEXT(render_inline(runs), runs);
}

} // namespace
} // namespace varnel::testing
