// Text dump of block trees for the block compiler's tests.
#include "support/tree_dump.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>
#include <vector>

namespace varnel::testing {

// Turns a block tree into indented text so that tests can compare whole trees as strings.
// check_cases runs each table row through compile_dump, which reads and compiles the Markdown,
// then hands the document's tree to dump_tree. That walk prints one line per block, using
// block_kind_name for the kind and quote_text for source lines.
const char* block_kind_name(BlockKind kind) {
    switch (kind) {
    case BLOCK_NONE: return "NONE";
    case BLOCK_CODE: return "CODE";
    case BLOCK_QUOTE: return "QUOTE";
    case BLOCK_PARAGRAPH: return "PARAGRAPH";
    case BLOCK_HTML: return "HTML";
    case BLOCK_STYLE: return "STYLE";
    case BLOCK_DEFLIST: return "DEFLIST";
    case BLOCK_BULLET_LIST: return "BULLET_LIST";
    case BLOCK_NUMBER_LIST: return "NUMBER_LIST";
    case BLOCK_ALPHA_LIST: return "ALPHA_LIST";
    case BLOCK_LIST_ITEM: return "LIST_ITEM";
    case BLOCK_HEADER: return "HEADER";
    case BLOCK_RULE: return "RULE";
    case BLOCK_TABLE: return "TABLE";
    case BLOCK_GROUP: return "GROUP";
    case BLOCK_FENCED_CODE: return "FENCED_CODE";
    }
    // Reached for a kind value with no case above, so the dump still gets a printable word.
    return "UNKNOWN";
}

std::string quote_text(const char* text, int size) {
    std::string out = "\"";
    for (int i = 0; i < size; ++i) {
        // Where char is signed, byte 0xE9 would be negative and print as \xFFFFFFE9; the unsigned
        // copy gives \xE9.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string dump_tree(const Block* tree) {
    std::string out;
    // Explicit stack: trees may be nested a thousand levels deep.
    std::vector<std::pair<const Block*, int>> stack;
    if (tree)
        stack.emplace_back(tree, 0);
    while (!stack.empty()) {
        auto [block, depth] = stack.back();
        stack.pop_back();
        // The sibling goes on the stack before the children, so the children pop first and the
        // whole subtree prints ahead of the next block at this depth.
        if (block->next)
            stack.emplace_back(block->next, depth);
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        out += block_kind_name(block->kind);
        if (block->kind == BLOCK_PARAGRAPH || block->kind == BLOCK_TABLE || block->align != 0)
            out += " align=" + std::to_string(block->align);
        if (block->kind == BLOCK_HEADER || block->level != 0)
            out += " level=" + std::to_string(block->level);
        if (block->label)
            out += std::string(" label=") + block->label;
        // A block with no lines gets no brackets at all, while one holding a single empty line
        // shows [""].
        if (block->lines) {
            out += " [";
            for (const SourceLine* line = block->lines; line; line = line->next) {
                if (line != block->lines)
                    out += ", ";
                out += quote_text(line->text, line->size);
            }
            out += "]";
        }
        out += "\n";
        if (block->children)
            stack.emplace_back(block->children, depth + 1);
    }
    return out;
}

std::string compile_dump(const std::string& markdown, FlagWord flags) {
    Document* doc = doc_read_string(markdown.data(), static_cast<int>(markdown.size()), flags);
    // A failed read yields this marker as the dump, so the row fails by comparison unless it
    // expects that text.
    if (!doc)
        return "<read failed>";
    doc_compile(doc, flags);
    // The dump is built as a separate string before the release, because dump_tree follows
    // pointers reached through doc.
    std::string out = dump_tree(doc->tree);
    doc_release(doc);
    return out;
}

void check_cases(const std::vector<DumpCase>& cases) {
    // EXPECT_EQ is non-fatal, so a mismatch in one row does not stop the later ones.
    for (const DumpCase& c : cases)
        EXPECT_EQ(compile_dump(c.markdown, c.flags), c.dump) << c.name;
}

} // namespace varnel::testing
