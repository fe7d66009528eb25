// Release of lines, blocks and references.  Chains are walked iteratively,
// so a document of a million lines or a tree nested a million deep is freed
// without deep recursion.
#include <cstdlib>

#include "core/core.hpp"

namespace varnel {
inline namespace v2 {

void line_free(SourceLine* line) {
    if (!line)
        return;
    if (line->flags & LINE_IN_SLAB) {
        if (line->flags & LINE_TEXT_IN_INPUT) {
            // The kept text as read again: the line may be made again from it.
            line->text[line->capacity - 1] = '\n';
            input_chunk_release(line->text);
        } else
            slab_release(line->text);
        slab_release(line);
        return;
    }
    buf_release(line);
    std::free(line);
}

void line_free_list(SourceLine* line) {
    while (line) {
        SourceLine* next = line->next;
        line_free(line);
        line = next;
    }
}

SourceLine* line_drop_until(SourceLine* line, SourceLine* stop) {
    if (!line)
        return line;
    SourceLine* cur = line->next;
    while (cur && cur != stop) {
        SourceLine* next = cur->next;
        line_free(cur);
        cur = next;
    }
    line->next = nullptr;
    return line;
}

void block_free(Block* block) {
    // Splice every child chain in front of the node's siblings, then free the
    // node: the tree becomes one flat chain that is walked once.
    while (block) {
        if (Block* child = block->children) {
            Block* last = child;
            while (last->next)
                last = last->next;
            last->next = block->next;
            block->next = child;
            block->children = nullptr;
        }
        Block* next = block->next;
        line_free_list(block->lines);
        std::free(block->label);
        if (block->in_slab)
            slab_release(block);
        else
            std::free(block);
        block = next;
    }
}

void ref_clear(Reference* ref) {
    buf_release(&ref->tag);
    buf_release(&ref->link);
    buf_release(&ref->title);
}

ReferenceTable* ref_table_new() { return static_cast<ReferenceTable*>(mem_zalloc(sizeof(ReferenceTable))); }

void ref_table_free(ReferenceTable* table) {
    if (!table)
        return;
    for (int i = 0; i < table->count; ++i)
        ref_clear(&table->items[i]);
    array_release(table);
    std::free(table);
}

} // namespace v2
} // namespace varnel
