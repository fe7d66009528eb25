// List writers: bullet, numbered and alphabetic lists as ul/ol with one li
// per item, definition lists as dl with dt terms and dd definitions.  The
// contents of each item go back through html_write_blocks.
#include "html/html.hpp"
#include "inline/inline.hpp"

namespace varnel {

void html_write_list(BlockKind kind, Block* item, InlineContext* ctx) {
    if (!item)
        return;
    const char letter = kind == BLOCK_BULLET_LIST ? 'u' : 'o';
    inline_printf(ctx, "<%cl", letter);
    if (kind == BLOCK_ALPHA_LIST)
        inline_printf(ctx, " type=\"a\"");
    inline_printf(ctx, ">\n");
    for (; item; item = item->next) {
        html_write_blocks(item->children, "li", item->label, ctx);
        inline_putc('\n', ctx);
    }
    inline_printf(ctx, "</%cl>\n", letter);
}

void html_write_dlist(Block* item, InlineContext* ctx) {
    if (!item)
        return;
    inline_puts("<dl>\n", ctx);
    for (; item; item = item->next) {
        for (SourceLine* term = item->lines; term; term = term->next) {
            inline_puts("<dt>", ctx);
            inline_render(term->text, term->size, 0, ctx, nullptr);
            inline_puts("</dt>\n", ctx);
        }
        html_write_blocks(item->children, "dd", item->label, ctx);
        inline_putc('\n', ctx);
    }
    inline_puts("</dl>", ctx);
}

} // namespace varnel
