// List and definition-list builders: cutting the lines into items, removing
// markers and indentation, deciding where an item and the list end,
// compiling each item, and marking loose items so their first block is
// wrapped in a paragraph.
#include "blocks/internal.hpp"

namespace varnel {
inline namespace v2 {

namespace {

// Frees the lines from `first` up to, not including, `stop`.
void free_lines_until(SourceLine* first, SourceLine* stop) {
    while (first && first != stop) {
        SourceLine* next = first->next;
        line_free(first);
        first = next;
    }
}

// Removes the '=' markers of each term line; indent stays as it was.
void strip_term_markers(SourceLine* first) {
    for (SourceLine* line = first; line; line = line->next) {
        if (line->size > 0) {
            int indent = line->indent;
            line_remove_prefix(line, 1);
            line->indent = indent;
        }
        if (line->size > 0)
            --line->size;
        line->flags &= ~(LINE_SHAPE_KNOWN | LINE_NO_TERMS);
    }
}

// Gathers one item.  With `keep_text`, the first line loses at most its
// blanks: a definition that follows its terms after a blank line may stand
// at any indentation, and cutting a fixed width there would drop its text.
SourceLine* gather_item(Block* item, int clip, FlagWord flags, bool keep_text) {
    SourceLine* line = item->lines;
    int cut = clip;
    line_cut(line, keep_text && line->indent < cut ? line->indent : cut);
    for (;;) {
        line->flags &= ~(LINE_SHAPE_KNOWN | LINE_NO_TERMS);

        SourceLine* next = line_skip_empty(line->next);
        if (!next) {
            line_drop_until(line, nullptr);
            return nullptr;
        }
        if (next != line->next) {
            if (next->indent < clip) {
                SourceLine* blank = line->next;
                line->next = nullptr;
                return blank;
            }
            clip = cut != 0 ? cut : 2;
        }
        if (next->indent < clip) {
            int next_clip = 0;
            BlockKind kind = BLOCK_NONE;
            if ((line_is_rule(next) || line_list_start(next, flags, &next_clip, &kind) != START_NONE) &&
                !line_next_is_underline(next, nullptr)) {
                // Blank lines before a marker after a gap belong to neither side.
                line_drop_until(line, next);
                return next;
            }
        }
        cut = next->indent < clip ? next->indent : clip;
        line = next;
        line_cut(line, cut);
    }
}

SourceLine* block_gather_item(Block* item, int clip, FlagWord flags) {
    return gather_item(item, clip, flags, false);
}

} // namespace

SourceLine* block_build_list(Block* list, int clip, FlagWord flags, int depth) {
    BlockChain items{};
    SourceLine* start = list->lines;
    list->lines = nullptr;
    SourceLine* pending = start; // the lines no item holds yet
    CompileGuard guard(&items, &pending);
    SourceLine* rest = nullptr;
    bool loose = false;
    for (;;) {
        Block* item = block_new(&items, start, BLOCK_LIST_ITEM);
        pending = nullptr; // the item holds them
        rest = block_gather_item(item, clip, flags);
        pending = rest;
        SourceLine* lines = item->lines;
        item->lines = nullptr; // compiling them takes them
        item->children = block_compile(lines, false, flags, depth + 2);
        if (loose && item->children)
            item->children->align = ALIGN_PLAIN;

        SourceLine* next = line_skip_empty(rest);
        if (!next)
            break;
        int next_clip = 0;
        BlockKind kind = BLOCK_NONE;
        if (line_list_start(next, flags, &next_clip, &kind) != START_LIST)
            break;
        clip = next_clip;
        loose = next != rest;
        if (loose) {
            free_lines_until(rest, next);
            if (item->children)
                item->children->align = ALIGN_PLAIN;
        }
        start = next;
        pending = start;
    }
    guard.dismiss();
    list->children = items.first;
    return rest;
}

SourceLine* block_build_deflist(Block* list, int clip, FlagWord flags, int depth) {
    BlockChain items{};
    SourceLine* current = list->lines;
    list->lines = nullptr;
    SourceLine* pending = current; // the lines no item holds yet
    CompileGuard guard(&items, &pending);
    SourceLine* rest = current; // nothing consumed yet
    for (;;) {
        SourceLine* term_end = line_deflist_terms(current);
        if (!term_end)
            break;
        // Made before the lines are cut apart, so that until the item holds
        // them they stay one chain.
        Block* item = block_new(&items, nullptr, BLOCK_LIST_ITEM);
        SourceLine* definition = line_skip_empty(term_end->next);
        if (!definition) {
            // Terms followed only by blank lines: an item with no definition,
            // so the terms are not lost.
            line_drop_until(term_end, nullptr);
            strip_term_markers(current);
            item->lines = current;
            pending = nullptr;
            rest = nullptr;
            break;
        }
        const bool loose = definition != term_end->next;
        if (loose)
            free_lines_until(term_end->next, definition);
        term_end->next = nullptr;
        strip_term_markers(current);

        item->lines = definition;
        rest = gather_item(item, clip, flags, true);
        SourceLine* lines = item->lines;
        item->lines = current; // the terms
        pending = rest;
        item->children = block_compile(lines, false, flags, depth + 2); // takes the definition's lines
        if (loose && item->children)
            item->children->align = ALIGN_PLAIN;

        current = line_skip_empty(rest);
        if (!current)
            break;
        if (current != rest) {
            free_lines_until(rest, current);
            rest = current;
        }
        pending = current;
    }
    guard.dismiss();
    list->children = items.first;
    return rest;
}

} // namespace v2
} // namespace varnel
