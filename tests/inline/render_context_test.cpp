// The context primitives every scanner relies on: the cursor at the edges
// of the text, the character tests on high bytes and NO_CHAR, and the
// output primitives.
#include <gtest/gtest.h>

#include <string>

#include "inline/internal.hpp"

namespace varnel {
namespace {

struct Context {
    InlineContext ctx;
    explicit Context(const std::string& text) {
        inline_init(&ctx, nullptr);
        inline_push_input(text.data(), static_cast<int>(text.size()), &ctx);
    }
    ~Context() {
        inline_flush(&ctx);
        inline_release(&ctx, nullptr);
    }
    std::string flushed() {
        inline_flush(&ctx);
        std::string out(ctx.output.text ? ctx.output.text : "", static_cast<std::size_t>(ctx.output.size));
        ctx.output.size = 0;
        return out;
    }
};

TEST(RenderContext, CursorAtTheEdgesOfTheText) {
    Context c("ab\xff");
    InlineContext* ctx = &c.ctx;
    EXPECT_EQ(inline_peek(ctx, 0), NO_CHAR);
    EXPECT_EQ(inline_peek(ctx, -1), NO_CHAR);
    EXPECT_EQ(inline_peek(ctx, 1), 'a');
    EXPECT_TRUE(inline_blank_at(ctx, -1));
    EXPECT_TRUE(inline_edge_at(ctx, -1));
    EXPECT_FALSE(inline_alnum_at(ctx, -1));
    EXPECT_EQ(inline_pull(ctx), 'a');
    EXPECT_EQ(inline_pull(ctx), 'b');
    EXPECT_EQ(inline_pull(ctx), -1); // 0xFF is a character, not the end
    EXPECT_EQ(inline_pull(ctx), NO_CHAR);
    EXPECT_EQ(inline_peek(ctx, 1), NO_CHAR);
    EXPECT_TRUE(inline_edge_at(ctx, 1));

    ctx->pos = 1;
    inline_shift(ctx, -2); // would be negative: ignored
    EXPECT_EQ(ctx->pos, 1);
    inline_shift(ctx, 10); // past the end is allowed
    EXPECT_EQ(ctx->pos, 11);
    EXPECT_EQ(inline_pull(ctx), NO_CHAR);
}

TEST(RenderContext, CharacterClassesOfHighBytesAndControls) {
    Context c(std::string("\x80\x7f\x01 a1.", 7));
    InlineContext* ctx = &c.ctx;
    // Offsets from the cursor at 0: offset 1 is the first byte.
    EXPECT_TRUE(inline_blank_at(ctx, 1)); // 0x80: negative, below 0x20
    EXPECT_FALSE(inline_alnum_at(ctx, 1));
    EXPECT_FALSE(inline_blank_at(ctx, 2)); // DEL is not blank
    EXPECT_FALSE(inline_edge_at(ctx, 2));  // nor punctuation: DEL is inside a word
    EXPECT_TRUE(inline_blank_at(ctx, 3));  // control
    EXPECT_TRUE(inline_blank_at(ctx, 4));  // space
    EXPECT_TRUE(inline_alnum_at(ctx, 5));
    EXPECT_FALSE(inline_edge_at(ctx, 6));
    EXPECT_TRUE(inline_edge_at(ctx, 7)); // "."
}

TEST(RenderContext, PrintfWritesLongResultsWhole) {
    Context c("");
    std::string long_text(300, 'x');
    inline_printf(&c.ctx, "<%s:%d>", long_text.c_str(), 42);
    inline_printf(&c.ctx, "%s", "");
    inline_printf(&c.ctx, "%079d", 7);
    EXPECT_EQ(c.flushed(), "<" + long_text + ":42>" + std::string(78, '0') + "7");
}

TEST(RenderContext, EscapingWriters) {
    Context c("");
    for (char ch : std::string("<a&b>\"\xff"))
        inline_put_escaped(static_cast<unsigned char>(ch), &c.ctx);
    EXPECT_EQ(c.flushed(), "&lt;a&amp;b&gt;\"\xff");

    EscapeSet set{"()", nullptr};
    c.ctx.escapes = &set;
    const std::string code = "a\x03<\\(\\x\\";
    inline_put_code(&c.ctx, code.data(), static_cast<int>(code.size()));
    EXPECT_EQ(c.flushed(), "a  &lt;(\\x\\");
    c.ctx.escapes = nullptr;
}

TEST(RenderContext, WritesLandInTheOutputAndRunsMarkTheirPlace) {
    Context c("");
    inline_putc('a', &c.ctx);
    EXPECT_EQ(c.ctx.tokens.count, 0);
    inline_push_run(&c.ctx, '_', 2);
    inline_puts("b", &c.ctx);
    inline_write("cd", 1, &c.ctx);
    ASSERT_EQ(c.ctx.tokens.count, 1);
    EXPECT_EQ(c.ctx.tokens.items[0].position, 1);
    EXPECT_EQ(std::string(c.ctx.output.text, 3), "abc");
    EXPECT_EQ(c.flushed(), "a__bc");
    EXPECT_EQ(c.ctx.tokens.count, 0);
}

} // namespace
} // namespace varnel
