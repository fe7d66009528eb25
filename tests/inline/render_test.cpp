// Child rendering: flags and escape sets accumulate, footnote numbers carry
// back, emphasis stays inside the piece, and nesting depth is bounded.
#include <gtest/gtest.h>

#include <string>

#include "core/core.hpp"
#include "inline/internal.hpp"
#include "inline/links_fixture.hpp"
#include "support/inline_render.hpp"

namespace varnel {
namespace {

using testing::inline_html;

// Renders `piece` through inline_render from a parent with `flags`, between
// two markers written by the parent itself.
std::string render_piece(const std::string& piece, FlagWord flags, FlagWord extra, const char* escapes) {
    InlineContext ctx;
    inline_init(&ctx, nullptr);
    ctx.flags = flags;
    inline_puts("[", &ctx);
    inline_render(piece.data(), static_cast<int>(piece.size()), extra, &ctx, escapes);
    inline_puts("]", &ctx);
    inline_flush(&ctx);
    std::string out(ctx.output.text, static_cast<std::size_t>(ctx.output.size));
    inline_release(&ctx, nullptr);
    return out;
}

TEST(Render, EmptyPieceWritesNothing) {
    EXPECT_EQ(render_piece("", 0, 0, nullptr), "[]");
    EXPECT_EQ(render_piece("", 0, TAGTEXT, "x"), "[]");
}

TEST(Render, ChildAddsFlagsNeverRemovesThem) {
    EXPECT_EQ(render_piece("a_b_c --", 0, 0, nullptr), "[a_b_c &ndash;]");
    EXPECT_EQ(render_piece("a_b_c --", STRICT, NO_PANTS, nullptr), "[a<em>b</em>c --]");
    EXPECT_EQ(render_piece("\"*x*\"", NO_PANTS, TAGTEXT, nullptr), "[&quot;*x*&quot;]");
}

TEST(Render, EscapeSetsNest) {
    EXPECT_EQ(render_piece("\\%a\\$", 0, 0, "%"), "[%a\\$]");
    EXPECT_EQ(render_piece("\\%a", 0, 0, nullptr), "[\\%a]");
    // The superscript adds "()" to the chain; "%" still counts inside it.
    EXPECT_EQ(render_piece("x^(\\%\\$)", 0, 0, "%"), "[x<sup>%\\$</sup>]");
    // Code text honours every set of the chain too.
    EXPECT_EQ(render_piece("`\\%\\$`", 0, 0, "%"), "[<code>%\\$</code>]");
}

TEST(Render, ChildOutputIsTextInTheParent) {
    InlineContext ctx;
    inline_init(&ctx, nullptr);
    inline_push_run(&ctx, '*', 1);
    inline_render("*b*", 3, 0, &ctx, nullptr);
    EXPECT_EQ(ctx.tokens.count, 1); // the child's runs stay the child's
    EXPECT_EQ(std::string(ctx.output.text, ctx.output.size), "<em>b</em>");
    inline_flush(&ctx);
    EXPECT_EQ(std::string(ctx.output.text, ctx.output.size), "*<em>b</em>");
    inline_release(&ctx, nullptr);
}

TEST(Render, FootnoteNumbersCountThroughChildren) {
    testing::InlineRun run;
    run.flags = FOOTNOTE;
    run.refs = {{"^a", "", "first", 0, 0, true}, {"^b", "", "second", 0, 0, true}};
    // The note inside the superscript is numbered in the child; the parent
    // goes on counting after it.
    EXPECT_EQ(testing::render_inline("x^([^a]) [^b]", run),
              "x<sup><sup id=\"fnref:1\"><a href=\"#fn:1\" rel=\"footnote\">1</a></sup></sup> "
              "<sup id=\"fnref:2\"><a href=\"#fn:2\" rel=\"footnote\">2</a></sup>");

    InlineContext ctx;
    inline_init(&ctx, nullptr);
    ctx.note_count = 4;
    inline_render("plain", 5, 0, &ctx, nullptr);
    EXPECT_EQ(ctx.note_count, 4);
    inline_flush(&ctx);
    inline_release(&ctx, nullptr);
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST(Render, DeepNestingIsCutToPlainText) {
    const int n = 100000;
    const int levels = INLINE_MAX_DEPTH; // renderings at depth 0 .. levels - 1 still nest
    std::string text = repeat("x^(", n) + "y" + repeat(")", n);
    std::string rest = repeat("x^(", n - levels) + "y" + repeat(")", n - levels);
    EXPECT_EQ(inline_html(text), repeat("x<sup>", levels) + rest + repeat("</sup>", levels));

    // Below the limit nothing changes.
    std::string shallow = repeat("x^(", 20) + "*y*" + repeat(")", 20);
    EXPECT_EQ(inline_html(shallow), repeat("x<sup>", 20) + "<em>y</em>" + repeat("</sup>", 20));

    // At the limit the rest is attribute text: escaped, nothing interpreted.
    std::string deep = repeat("x^(", levels) + "<b> \"*y*\" &" + repeat(")", levels);
    EXPECT_EQ(inline_html(deep),
              repeat("x<sup>", levels) + "&lt;b&gt; &quot;*y*&quot; &amp;" + repeat("</sup>", levels));
}

TEST(Render, DeepLinkLabelsAndStrikethrough) {
    const int n = 20000;
    const int levels = INLINE_MAX_DEPTH;
    // Class spans may nest in their labels (links may not).
    std::string spans = repeat("[", n) + "x" + repeat("](class:c)", n);
    std::string rest = repeat("[", n - levels) + "x" + repeat("](class:c)", n - levels);
    EXPECT_EQ(inline_html(spans), repeat("<span class=\"c\">", levels) + rest + repeat("</span>", levels));

    // Strikethrough nested by ever shorter runs of tildes.
    std::string dels;
    for (int k = 300; k >= 2; --k)
        dels += std::string(static_cast<std::size_t>(k), '~') + "a";
    for (int k = 2; k <= 300; ++k)
        dels += "b" + std::string(static_cast<std::size_t>(k), '~');
    std::string html = inline_html(dels);
    EXPECT_FALSE(html.empty());
    EXPECT_EQ(html.find("<del>"), 0u);
}

} // namespace
} // namespace varnel
