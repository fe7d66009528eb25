// The scanner's dispatch: text, escapes, entities, superscripts, attribute
// text mode and the bytes that must not change a result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inline/internal.hpp"
#include "support/inline_render.hpp"

namespace varnel {
namespace {

using testing::inline_html;

// Rows are brace-initialised in the order text, flags, expected output, so reordering the fields
// breaks every table below. The text is a std::string because some inputs contain NUL bytes. Those
// rows must pass an explicit length, as in std::string("a\0b\0", 4), since a bare literal would
// stop at the first NUL.
struct Row {
    std::string markdown;
    FlagWord flags;
    std::string html;
};

void check_rows(const std::vector<Row>& rows) {
    // EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a mismatch. The message
    // carries the input and the flags in hex, because a failure is reported at this shared line
    // and not at the row.
    for (const Row& row : rows)
        EXPECT_EQ(inline_html(row.markdown, row.flags), row.html)
            << "input: [" << row.markdown << "] flags " << std::hex << row.flags;
}

// Outside TAGTEXT only "<" is escaped and ">" passes through; under TAGTEXT both are escaped, as
// is the double quote. The byte 0x03 before a newline becomes a line break element, or two spaces
// under TAGTEXT, where no element may be written.
TEST(Scan, PlainTextAndSpecialCharacters) {
    check_rows({
        {"plain text", 0, "plain text"},
        {"", 0, ""},
        {"a * b", 0, "a * b"},
        {"*", 0, "*"},
        {"a ** b", 0, "a ** b"},
        // Only the first delimiter's neighbours count: a longer run is a run.
        {"a ** b **", 0, "a <strong> b </strong>"},
        {"a < b", 0, "a &lt; b"},
        {"a <", 0, "a &lt;"},
        {"a > b", 0, "a > b"},
        {"a > b", TAGTEXT, "a &gt; b"},
        {"say \"x\"", NO_PANTS, "say \"x\""},
        {"say \"x\"", TAGTEXT, "say &quot;x&quot;"},
        {"a\x03\nb", 0, "a<br/>\nb"},
        {"a\x03\nb", TAGTEXT, "a  \nb"},
        {"!x", 0, "!x"},
        {"wow!", 0, "wow!"},
        {"![never closed", 0, "![never closed"},
        {"[never closed", 0, "[never closed"},
        {"![x](y)", TAGTEXT, "![x](y)"},
        {"[x](y)", TAGTEXT, "[x](y)"},
    });
}

// The literal "a\xff" "b" is split on purpose: written together, the hex escape would take the "b"
// as another digit.
TEST(Scan, NulAndHighBytes) {
    check_rows({
        {std::string("a\0b\0", 4), 0, "ab"},
        {std::string("\0", 1), 0, ""},
        {"a\xff"
         "b",
         0,
         "a\xff"
         "b"},
        {"\xff\xfe\x80", 0, "\xff\xfe\x80"},
        // A high byte is blank for the emphasis test, like a space.
        {"\xc3\xa9*\xc3\xa9", 0, "\xc3\xa9*\xc3\xa9"},
        {"\xff*x*", 0, "\xff<em>x</em>"},
        // A backslash before NUL stays; the NUL still writes nothing.
        {std::string("\\\0x", 3), 0, "\\x"},
    });
}

// Backslash escapes still work in this mode and their result is written as it is: "\>" gives ">",
// while a bare ">" gives "&gt;". A complete entity passes unchanged, so "&amp;" is not escaped
// twice.
TEST(Scan, AttributeTextModeWritesEscapedPlainText) {
    check_rows({
        {"*a* _b_ `c` ~~d~~ x^y [l](u) ![i](j) <b>", TAGTEXT,
         "*a* _b_ `c` ~~d~~ x^y [l](u) ![i](j) &lt;b&gt;"},
        {"<http://x.org>", TAGTEXT, "&lt;http://x.org&gt;"},
        {"don't -- (c) ...", TAGTEXT, "don't -- (c) ..."},
        {"a & b &amp;", TAGTEXT, "a &amp; b &amp;"},
        {"\\*x\\>", TAGTEXT, "*x>"},
        {"http://x.org", TAGTEXT | AUTOLINK, "http://x.org"},
    });
}

// The word rule spares only a single underscore between alphanumerics. A run of two still opens
// and closes inside a word, and STRICT or NO_RELAXED lifts the rule for single ones as well.
TEST(Scan, UnderscoreInsideWords) {
    check_rows({
        {"snake_case_name", 0, "snake_case_name"},
        {"snake_case_name", STRICT, "snake<em>case</em>name"},
        {"snake_case_name", NO_RELAXED, "snake<em>case</em>name"},
        {"a__b__c", 0, "a<strong>b</strong>c"},
        {"_a_", 0, "<em>a</em>"},
        {"x _a_ y", 0, "x <em>a</em> y"},
        {"1_2", 0, "1_2"},
        {"a _ b", 0, "a _ b"},
    });
}

// Which characters can be escaped depends on the flags: ":" and "|" lose their escape under
// NO_TABLES, "^" under STRICT or NO_SUPERSCRIPT. For "\<" the next byte decides: a blank or the
// end of the text gives "&lt;", whereas before "b" the backslash stays and the tag is handled as
// usual. In "\\*a*" the first backslash uses up the second, leaving the star free to open
// emphasis.
TEST(Scan, BackslashEscapes) {
    check_rows({
        {"\\>\\#\\.\\-\\+\\{\\}\\]\\!\\[\\*\\_\\\\\\(\\)\\`", 0, ">#.-+{}]![*_\\()`"},
        {"\\*a\\*", 0, "*a*"},
        {"a\\", 0, "a\\"},
        {"\\", 0, "\\"},
        {"\\x", 0, "\\x"},
        {"\\&", 0, "&amp;"},
        {"\\&amp;", 0, "&amp;amp;"},
        {"a\\:b\\|c", 0, "a:b|c"},
        {"a\\:b\\|c", NO_TABLES, "a\\:b\\|c"},
        {"\\< b", 0, "&lt; b"},
        {"\\<", 0, "&lt;"},
        {"\\<\tb", 0, "&lt;\tb"},
        {"\\<b>x", 0, "\\<b>x"},
        {"\\<b>x", NO_HTML, "\\&lt;b>x"},
        {"a\\^b", 0, "a^b"},
        {"a\\^b", STRICT, "a\\^b"},
        {"a\\^b", NO_SUPERSCRIPT, "a\\^b"},
        {"\\\"x\"", 0, "\\&ldquo;x&rdquo;"},
        {"\\~~a~~", 0, "\\<del>a</del>"},
        {"\\\\*a*", 0, "\\<em>a</em>"},
        {"\\-\\-", 0, "--"},
        {"\\)", STRICT, ")"},
    });
}

// An entity is judged by its form: a non-empty alphanumeric body, or "#" with a number, closed by
// a semicolon. The number's value is not checked, so "&#0;" passes, while "&#;" and the
// unterminated "&amp" have their ampersand escaped.
TEST(Scan, EntitiesPassAmpersandsAreEscaped) {
    check_rows({
        {"&amp;", 0, "&amp;"},
        {"&copy; &Dagger;", 0, "&copy; &Dagger;"},
        {"&#169;", 0, "&#169;"},
        {"&#x41;", 0, "&#x41;"},
        {"&#X2F;", 0, "&#X2F;"},
        {"AT&T", 0, "AT&amp;T"},
        {"&", 0, "&amp;"},
        {"a & b", 0, "a &amp; b"},
        {"&a-b;", 0, "&amp;a-b;"},
        {"& b;", 0, "&amp; b;"},
        {"&;", 0, "&amp;;"},
        {"&#;", 0, "&amp;#;"},
        {"&#;", NO_PANTS, "&amp;#;"},
        {"&;x&;", TAGTEXT, "&amp;;x&amp;;"},
        {"&##1;", 0, "&amp;##1;"},
        {"&#0;", NO_PANTS, "&#0;"},
        {"&amp", 0, "&amp;amp"},
        {"&\xff;", 0, "&amp;\xff;"},
    });
}

// The caret needs an alphanumeric before it and takes the alphanumerics after it, so "x^abc+d"
// stops at "+". In "x^y^z" the second caret finds "y" behind it, which yields two superscripts
// side by side, not nested.
TEST(Scan, SuperscriptWordForm) {
    check_rows({
        {"x^2", 0, "x<sup>2</sup>"},
        {"x^2 y", 0, "x<sup>2</sup> y"},
        {"x^abc+d", 0, "x<sup>abc</sup>+d"},
        {"x^y^z", 0, "x<sup>y</sup><sup>z</sup>"},
        {"(a)^2", 0, "(a)<sup>2</sup>"},
        {"^2", 0, "^2"},
        {"a ^2", 0, "a ^2"},
        {".^2", 0, ".^2"},
        {"\xc3\xa9^2", 0, "\xc3\xa9^2"},
        {"x^ 2", 0, "x^ 2"},
        {"x^", 0, "x^"},
        {"x^+", 0, "x^+"},
        {"x^*a*", 0, "x^<em>a</em>"},
        {"x^2", STRICT, "x^2"},
        {"x^2", NO_SUPERSCRIPT, "x^2"},
        {"x^2", TAGTEXT, "x^2"},
    });
}

// The closing parenthesis is found by balance: in "x^(a(b)c)d" the first ")" only closes the inner
// pair. Escaped parentheses do not count towards it, and lose their backslash when the piece is
// rendered, even within code. An empty or unclosed group leaves the caret as text.
TEST(Scan, SuperscriptParenthesisedForm) {
    check_rows({
        {"x^(a b)", 0, "x<sup>a b</sup>"},
        {"x^(a(b)c)d", 0, "x<sup>a(b)c</sup>d"},
        {"x^(a\\)b)", 0, "x<sup>a)b</sup>"},
        {"x^(a\\(b)", 0, "x<sup>a(b</sup>"},
        {"x^(`a\\(`)", 0, "x<sup><code>a(</code></sup>"},
        {"x^()", 0, "x^()"},
        {"x^()y", 0, "x^()y"},
        {"x^(abc", 0, "x^(abc"},
        {"x^(a^(b))", 0, "x<sup>a<sup>b</sup></sup>"},
        {"x^(*a*)", 0, "x<sup><em>a</em></sup>"},
        // Emphasis inside a superscript never pairs with the text around it.
        {"*x^(a*)", 0, "*x<sup>a*</sup>"},
        {"x^(a)", NO_SUPERSCRIPT, "x^(a)"},
    });
}

TEST(Scan, RunsArePushedAtTheirPositionsInTheText) {
    InlineContext ctx;
    inline_init(&ctx, nullptr);
    const std::string text = "a***b_c_";
    // Without STRICT the underscore between "b" and "c" would be plain text, and only two runs
    // would be pushed.
    ctx.flags = STRICT;
    inline_push_input(text.data(), static_cast<int>(text.size()), &ctx);
    inline_scan(&ctx);
    EXPECT_EQ(ctx.pos, 0);
    EXPECT_EQ(ctx.input.size, 0);
    // Before the flush the output holds text only; the delimiters exist solely as tokens.
    EXPECT_EQ(std::string(ctx.output.text, static_cast<std::size_t>(ctx.output.size)), "abc");
    ASSERT_EQ(ctx.tokens.count, 3);
    // Read the tokens before the flush below, which empties the list.
    const InlineToken* t = ctx.tokens.items;
    EXPECT_EQ(t[0].kind, TOKEN_STAR);
    EXPECT_EQ(t[0].count, 3);
    EXPECT_EQ(t[0].ch, '*');
    // Positions are offsets in the output, not in the markdown. The two underscores sit at bytes 5
    // and 7 of the input but are recorded at 2 and 3, after "ab" and "abc".
    EXPECT_EQ(t[0].position, 1);
    EXPECT_EQ(t[1].kind, TOKEN_UNDERSCORE);
    EXPECT_EQ(t[1].count, 1);
    EXPECT_EQ(t[1].position, 2);
    EXPECT_EQ(t[2].kind, TOKEN_UNDERSCORE);
    EXPECT_EQ(t[2].count, 1);
    EXPECT_EQ(t[2].position, 3);
    // The flush pairs the runs: the three stars find no partner and return as text, the two
    // underscores become an element.
    inline_flush(&ctx);
    EXPECT_EQ(std::string(ctx.output.text, ctx.output.size), "a***b<em>c</em>");
    EXPECT_EQ(ctx.tokens.count, 0);
    inline_release(&ctx, nullptr);
}

TEST(Scan, EachScanStartsAfresh) {
    // The quote state and the look-behind do not carry from one text to the
    // next; the cursor and input are left empty for the next text.
    InlineContext ctx;
    inline_init(&ctx, nullptr);
    std::vector<std::string> out;
    // Each literal becomes a std::string that lives for the whole iteration, so the pointer handed
    // to the context stays valid through scan and flush.
    for (const std::string text : {"\"open", "close\" x^2", "*a", "b*"}) {
        inline_push_input(text.data(), static_cast<int>(text.size()), &ctx);
        inline_scan(&ctx);
        inline_flush(&ctx);
        out.emplace_back(ctx.output.text, ctx.output.size);
        // The context is reused without a new init, so the output must be emptied by hand, after
        // the copy above; otherwise each result would begin with the earlier ones.
        ctx.output.size = 0;
    }
    inline_release(&ctx, nullptr);
    // A carried quote state would turn the quote after "close" into a closing curly one, and
    // carried runs would join "*a" and "b*" into emphasis.
    EXPECT_EQ(out, (std::vector<std::string>{"&ldquo;open", "close\" x<sup>2</sup>", "*a", "b*"}));
}

} // namespace
} // namespace varnel
