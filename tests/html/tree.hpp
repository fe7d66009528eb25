// Builds small block trees by hand and writes them, so the writers can be
// tested apart from the block compiler.
#pragma once

#include <initializer_list>
#include <string>

#include "core/core.hpp"
#include "html/html.hpp"
#include "inline/inline.hpp"

namespace varnel::testing {

// Lines from texts, linked in order.
inline SourceLine* make_lines(std::initializer_list<std::string> texts) {
    SourceLine* first = nullptr;
    SourceLine** tail = &first;
    for (const std::string& t : texts) {
        *tail = line_new(t.data(), static_cast<int>(t.size()));
        tail = &(*tail)->next;
    }
    return first;
}

inline Block* make_block(BlockKind kind, SourceLine* lines = nullptr, Block* children = nullptr,
                         int align = ALIGN_PLAIN) {
    Block* b = static_cast<Block*>(mem_zalloc(sizeof(Block)));
    b->kind = kind;
    b->lines = lines;
    b->children = children;
    b->align = align;
    return b;
}

inline Block* para(std::initializer_list<std::string> texts, int align = ALIGN_PLAIN) {
    return make_block(BLOCK_PARAGRAPH, make_lines(texts), nullptr, align);
}

inline Block* bare(const std::string& text) { return para({text}, ALIGN_BARE); }

inline Block* item(Block* children) { return make_block(BLOCK_LIST_ITEM, nullptr, children); }

// Links the blocks as siblings and returns the first.
inline Block* chain(std::initializer_list<Block*> blocks) {
    Block* first = nullptr;
    Block* last = nullptr;
    for (Block* b : blocks) {
        if (last)
            last->next = b;
        else
            first = b;
        last = b;
    }
    return first;
}

inline std::string take_output(InlineContext* ctx) {
    inline_flush(ctx);
    std::string s(ctx->output.text ? ctx->output.text : "", static_cast<size_t>(ctx->output.size));
    inline_release(ctx, nullptr);
    return s;
}

// Writes the chain as a document body with the given flags, then frees it.
inline std::string write_tree(Block* first, FlagWord flags = 0) {
    InlineContext ctx;
    inline_init(&ctx, nullptr);
    ctx.flags = flags;
    html_write_blocks(first, {}, nullptr, &ctx);
    std::string s = take_output(&ctx);
    block_free(first);
    return s;
}

} // namespace varnel::testing
