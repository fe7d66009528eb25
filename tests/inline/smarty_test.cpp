// Typographic substitutions: the rule table in order, word edges, curly
// quotes and ``quoted'' passages, and the flags that switch them off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inline/internal.hpp"
#include "support/inline_render.hpp"

namespace varnel {
namespace {

using testing::inline_html;

struct Row {
    std::string markdown;
    std::string html;
};

void check_rows(const std::vector<Row>& rows, FlagWord flags = 0) {
    for (const Row& row : rows)
        EXPECT_EQ(inline_html(row.markdown, flags), row.html) << "input: [" << row.markdown << "]";
}

TEST(Smarty, ContractionApostrophes) {
    check_rows({
        {"it's", "it&rsquo;s"},
        {"don't", "don&rsquo;t"},
        {"you're", "you&rsquo;re"},
        {"we'll", "we&rsquo;ll"},
        {"I've", "I&rsquo;ve"},
        {"I'm", "I&rsquo;m"},
        {"he'd", "he&rsquo;d"},
        {"DON'T YOU'RE", "DON&rsquo;T YOU&rsquo;RE"},
        {"it's.", "it&rsquo;s."},
        {"o'clock", "o'clock"},
        {"it'sy", "it'sy"},
        {"rock'n'roll", "rock'n'roll"},
    });
}

TEST(Smarty, DashesEllipsesAndSigns) {
    check_rows({
        {"a---b", "a&mdash;b"},
        {"a--b", "a&ndash;b"},
        {"a-b", "a-b"},
        {"a----b", "a&mdash;-b"},
        {"a-----b", "a&mdash;&ndash;b"},
        {"wait...", "wait&hellip;"},
        {"wait. . .", "wait&hellip;"},
        {"a....b", "a&hellip;.b"},
        {"a. .b", "a. .b"},
        {"(c) (C) (r) (R) (tm) (TM) (Tm)", "&copy; &copy; &reg; &reg; &trade; &trade; &trade;"},
        {"(x) (t)", "(x) (t)"},
        {"&#0;x&#0;", "x"},
    });
}

TEST(Smarty, FractionsStandAlone) {
    check_rows({
        {"1/2 1/4 3/4", "&frac12; &frac14; &frac34;"},
        {"1/4th 3/4ths", "&frac14;th &frac34;ths"},
        {"(1/2)", "(&frac12;)"},
        {"11/2", "11/2"},
        {"x1/2", "x1/2"},
        {"1/2x", "1/2x"},
        {"3/4s", "3/4s"},
        {"1/3", "1/3"},
    });
}

TEST(Smarty, CurlyQuotes) {
    check_rows({
        {"say \"hi\" now", "say &ldquo;hi&rdquo; now"},
        {"\"hi\"", "&ldquo;hi&rdquo;"},
        {"\"hi\".", "&ldquo;hi&rdquo;."},
        {"a\"b", "a\"b"},
        {"\"", "\""},
        {"x \"", "x \""},
        {"'hi'.", "&lsquo;hi&rsquo;."},
        {"'hi'x", "&lsquo;hi'x"},
        {"\"a 'b' c\"", "&ldquo;a &lsquo;b&rsquo; c&rdquo;"},
        // A closed quote can open again.
        {"\"a\" \"b\"", "&ldquo;a&rdquo; &ldquo;b&rdquo;"},
    });
}

TEST(Smarty, BacktickQuotations) {
    check_rows({
        {"``quoted''", "&ldquo;quoted&rdquo;"},
        {"a ``b *c* d'' e", "a &ldquo;b <em>c</em> d&rdquo; e"},
        {"``a\\`b''", "&ldquo;a`b&rdquo;"},
        {"``''", "&ldquo;&rdquo;"},
        {"``a", "``a"},
        {"``a'", "``a'"},
        // A backtick inside ends the attempt; the scanner may then see a span.
        {"``a`b''", "<code>`a</code>b''"},
        // Emphasis inside the quotation is its own.
        {"*``a*''", "*&ldquo;a*&rdquo;"},
    });
}

TEST(Smarty, AtEveryOffsetOfALongText) {
    // The scanner passes over a trigger that no row can start at with the
    // bytes around it (a full stop ending a sentence, a lone hyphen) while
    // it looks for the end of a run many bytes at a time: each substitution
    // is still made wherever it stands, also after another one.
    const std::vector<Row> pieces = {
        {"...", "&hellip;"}, {". . .", "&hellip;"}, {"--", "&ndash;"},   {"---", "&mdash;"},
        {"(c)", "&copy;"},   {"(TM)", "&trade;"},   {"1/2", "&frac12;"}, {"3/4", "&frac34;"},
        {". x", ". x"},      {"- (x", "- (x"},      {"11/2", "11/2"},    {"1", "1"},
        {"..", ".."},        {". .", ". ."},        {"(tx", "(tx"},      {"(Tm)", "&trade;"},
        {"1/4", "&frac14;"}, {"1/3", "1/3"},
    };
    for (const Row& first : pieces)
        for (const Row& second : pieces)
            for (int at = 0; at < 70; at += 3) {
                const std::string lead(static_cast<std::size_t>(at), 'a');
                const std::string gap(static_cast<std::size_t>(at % 7), 'b');
                const std::string tail(40, 'c');
                EXPECT_EQ(
                    inline_html(lead + " " + first.markdown + " " + gap + " " + second.markdown + " " + tail),
                    lead + " " + first.html + " " + gap + " " + second.html + " " + tail)
                    << at << ": " << first.markdown << " / " << second.markdown;
            }
}

TEST(Smarty, SwitchedOffByFlags) {
    const std::string text = "don't -- ... (c) 1/2 &#0; ``q''";
    for (FlagWord flags : {NO_PANTS, TEXT_ONLY})
        EXPECT_EQ(inline_html(text, flags), "don't -- ... (c) 1/2 &#0; ``q''") << std::hex << flags;
    EXPECT_EQ(inline_html("\"q\"", NO_PANTS), "\"q\"");
    EXPECT_EQ(inline_html("\"q\"", TEXT_ONLY), "\"q\"");
    EXPECT_EQ(inline_html("\"q\" --", TAGTEXT), "&quot;q&quot; --");
}

TEST(Smarty, PatternMatching) {
    // Offsets are relative to the character just read (the trigger).
    struct Case {
        std::string text;
        int at; // index of the trigger
        std::string pattern;
        bool match;
    };
    const std::vector<Case> cases = {
        {"it's", 2, "'s|", true}, {"it'S", 2, "'s|", true},  {"it'sa", 2, "'s|", false},
        {"it'", 2, "'s|", false}, {"1/2", 0, "|1/2|", true}, {"a1/2", 1, "|1/2|", false},
        {"1/2", 0, "1/2", true},  {"1/", 0, "1/2", false},   {"x", 0, "|", false},
        {"x", 0, "", false},      {"(TM)", 0, "(tm)", true}, {"-\xff", 0, "-|", true},
    };
    for (const Case& c : cases) {
        InlineContext ctx;
        inline_init(&ctx, nullptr);
        inline_push_input(c.text.data(), static_cast<int>(c.text.size()), &ctx);
        ctx.pos = c.at + 1;
        EXPECT_EQ(inline_smarty_match(&ctx, c.pattern), c.match) << c.text << " / " << c.pattern;
        inline_release(&ctx, nullptr);
    }
}

} // namespace
} // namespace varnel
