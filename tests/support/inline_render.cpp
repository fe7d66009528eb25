// Renders a piece of inline Markdown through a fresh context.
#include "support/inline_render.hpp"

#include "inline/inline.hpp"

namespace varnel::testing {

std::string inline_html(std::string_view markdown, FlagWord flags) {
    InlineContext ctx;
    inline_init(&ctx, nullptr);
    ctx.flags = flags;
    inline_push_input(markdown.data(), static_cast<int>(markdown.size()), &ctx);
    inline_scan(&ctx);
    inline_flush(&ctx);
    std::string html(ctx.output.text ? ctx.output.text : "", static_cast<std::size_t>(ctx.output.size));
    inline_release(&ctx, nullptr);
    return html;
}

} // namespace varnel::testing
