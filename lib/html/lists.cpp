// List writers: bullet, numbered and alphabetic lists as ul/ol with one li
// per item, definition lists as dl with dt terms and dd definitions.  The
// contents of each item go back through html_write_blocks.
#include "html/html.hpp"
#include "inline/inline.hpp"

namespace varnel {
inline namespace v2 {

void html_write_list(BlockKind kind, Block* item, InlineContext* ctx) {
    if (!item)
        return;
    const char letter = kind == BLOCK_BULLET_LIST ? 'u' : 'o';
    inline_putc('<', ctx);
    inline_putc(letter, ctx);
    inline_putc('l', ctx);
    if (kind == BLOCK_ALPHA_LIST)
        inline_puts(" type=\"a\"", ctx);
    inline_write(">\n", 2, ctx);
    for (; item; item = item->next) {
        html_write_blocks(item->children, "li", item->label, ctx);
        inline_putc('\n', ctx);
    }
    inline_write("</", 2, ctx);
    inline_putc(letter, ctx);
    inline_write("l>\n", 3, ctx);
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

} // namespace v2
} // namespace varnel
