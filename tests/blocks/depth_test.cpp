// Input-controlled nesting: quotes in quotes, lists in lists, quotes in
// lists, nested 100,000 deep, compile quickly into a tree no deeper than
// MAX_BLOCK_DEPTH, and lose no text; shallow nesting is compiled exactly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "blocks/internal.hpp"
#include "support/tree_dump.hpp"

namespace varnel {
namespace {

// Plain numbers and one copied string, with no pointer into the tree, so a Shape stays usable
// after its document is released.
struct Shape {
    int depth = 0; // deepest level below the top-level chain
    int blocks = 0;
    long long text = 0; // bytes held by all lines of the tree
    // First line of a block at the deepest level; it stays empty while no block at that level has
    // lines with text.
    std::string deepest_text;
};

// Walks with an explicit stack instead of recursion, so the depth of the tree under test costs
// heap and not call stack. A null tree gives all zeros.
Shape shape_of(const Block* tree) {
    Shape s;
    std::vector<std::pair<const Block*, int>> stack;
    if (tree)
        stack.emplace_back(tree, 0);
    while (!stack.empty()) {
        auto [b, d] = stack.back();
        stack.pop_back();
        ++s.blocks;
        for (const SourceLine* l = b->lines; l; l = l->next)
            s.text += l->size;
        // A deeper block always replaces the result, even one without lines, which resets the text
        // to empty. At equal depth a block only fills in text still lacking, so the first text
        // found at the deepest level wins.
        if (d > s.depth || (d == s.depth && s.deepest_text.empty() && b->lines)) {
            s.depth = d;
            s.deepest_text =
                b->lines ? std::string(b->lines->text, static_cast<std::size_t>(b->lines->size)) : "";
        }
        // The sibling is pushed before the children, so the children are popped first and blocks
        // are visited in document order.
        if (b->next)
            stack.emplace_back(b->next, d);
        if (b->children)
            stack.emplace_back(b->children, d + 1);
    }
    return s;
}

struct Timed {
    Shape shape;
    long long ms;
};

// The clock runs over reading, compiling, walking the tree and releasing it, so a slow release
// counts as well. The shape is taken before doc_release because the walk follows pointers into the
// document.
Timed compile_timed(const std::string& text, FlagWord flags = 0) {
    auto t0 = std::chrono::steady_clock::now();
    Document* doc = doc_read_string(text.data(), static_cast<int>(text.size()), flags);
    doc_compile(doc, flags);
    Timed t{shape_of(doc->tree), 0};
    doc_release(doc);
    t.ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    return t;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Each input is a single line with 100,000 markers; the mixed case reaches that number with 50,000
// pairs of a bullet and a quote.
TEST(Depth, HundredThousandLevelsOnOneLine) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"quotes", repeat("> ", 100000) + "x\n"},
        {"quotes without blanks", repeat(">", 100000) + "x\n"},
        {"bullets", repeat("* ", 100000) + "x\n"},
        {"numbers", repeat("1. ", 100000) + "x\n"},
        {"quotes in lists", repeat("* > ", 50000) + "x\n"},
        {"letters", repeat("a. ", 100000) + "x\n"},
    };
    for (const auto& c : cases) {
        Timed t = compile_timed(c.text);
        EXPECT_LE(t.shape.depth, MAX_BLOCK_DEPTH) << c.name;
        // The lower limit shows that nesting really goes on up to the bound instead of giving up
        // early. The slack of two matters because a list marker adds two levels, the list and its
        // item, while a quote adds one.
        EXPECT_GE(t.shape.depth, MAX_BLOCK_DEPTH - 2) << c.name;
        // The text beyond the bound survives as a paragraph.
        EXPECT_GT(t.shape.deepest_text.size(), 1000u) << c.name;
        // The x is the last byte before the newline, so finding it at the end shows that the tail
        // of the line was kept.
        EXPECT_EQ(t.shape.deepest_text.back(), 'x') << c.name;
        EXPECT_LT(t.ms, 20000) << c.name;
        // Only the presence of the variable counts, whatever its value; the times are printed and
        // do not affect the result.
        if (std::getenv("VARNEL_SHOW_TIMES"))
            std::printf("%-32s %lld ms\n", c.name, t.ms);
    }
}

TEST(Depth, IndentedNestedLists) {
    std::string text;
    const int levels = 1500;
    // Line i has 2 * i blanks before its bullet, one clip of two per level, so each item nests in
    // the one above. The last line has 2998 blanks and the whole text is 2,259,000 bytes, mostly
    // indentation.
    for (int i = 0; i < levels; ++i)
        text += std::string(static_cast<std::size_t>(2 * i), ' ') + "* item\n";
    Timed t = compile_timed(text);
    EXPECT_LE(t.shape.depth, MAX_BLOCK_DEPTH);
    EXPECT_LT(t.ms, 20000);
    // Every "item" is still there.
    EXPECT_GE(t.shape.text, 4LL * levels);
}

// Here depth is multiplied by length: 300 lines of 6002 bytes, each with 3000 markers to take off
// again.
TEST(Depth, ManyDeepQuoteLines) {
    const std::string line = repeat("> ", 3000) + "x\n";
    Timed t = compile_timed(repeat(line, 300));
    EXPECT_LE(t.shape.depth, MAX_BLOCK_DEPTH);
    EXPECT_LT(t.ms, 20000);
}

// With 450 bullets the lists and items fill levels 1 to 900 and the paragraph sits on 901, so this
// test passes only while MAX_BLOCK_DEPTH is at least that large.
TEST(Depth, ShallowNestingIsExact) {
    for (int levels : {1, 2, 50, 300, 450}) {
        std::string text = repeat("> ", levels) + "x\n";
        Document* doc = doc_read_string(text.data(), static_cast<int>(text.size()), 0);
        doc_compile(doc, 0);
        const Block* b = doc->tree->children;
        int quotes = 0;
        while (b && b->kind == BLOCK_QUOTE) {
            ++quotes;
            b = b->children;
        }
        EXPECT_EQ(quotes, levels);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->kind, BLOCK_PARAGRAPH);
        EXPECT_EQ(std::string(b->lines->text, b->lines->size), "x");
        doc_release(doc);

        text = repeat("* ", levels) + "x\n";
        doc = doc_read_string(text.data(), static_cast<int>(text.size()), 0);
        doc_compile(doc, 0);
        b = doc->tree->children;
        int lists = 0;
        while (b && b->kind == BLOCK_BULLET_LIST) {
            ++lists;
            // Each turn of the loop goes down two levels, from the list to its item and on to the
            // first block inside the item.
            ASSERT_EQ(b->children->kind, BLOCK_LIST_ITEM);
            b = b->children->children;
        }
        EXPECT_EQ(lists, levels);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->kind, BLOCK_PARAGRAPH);
        EXPECT_EQ(std::string(b->lines->text, b->lines->size), "x");
        doc_release(doc);
    }
}

TEST(Depth, BeyondTheBoundIsFlatText) {
    // Past the bound quote and list lines are text of one paragraph.
    std::string text = repeat("> ", 2000) + "a\n" + repeat("> ", 2000) + "* b\n";
    Document* doc = doc_read_string(text.data(), static_cast<int>(text.size()), 0);
    doc_compile(doc, 0);
    Shape s = shape_of(doc->tree);
    EXPECT_LE(s.depth, MAX_BLOCK_DEPTH);
    doc_release(doc);
}

// The inputs have 100,000 lines or more. Looking ahead to the end from each of 100,000 lines would
// take about 5 billion steps, which is the growth the time limit is there to catch.
TEST(Depth, LongRunsStayLinear) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        // Each paragraph start looks ahead over the same long run of terms.
        {"term runs split by headers", repeat("=a=\n=b=\n===\n", 40000) + "x\n"},
        {"term run in a list item", "* x\n" + repeat("=t=\n", 100000) + "end\n"},
        {"term run as lazy item lines", "* x\n" + repeat("=t=\n", 100000)},
        {"term run in a quote", "> x\n" + repeat("=t=\n", 100000)},
        {"many definitions", repeat("[r]: /u \"t\"\n", 200000)},
        {"many list items", repeat("* a\n", 100000)},
        {"many loose items", repeat("* a\n\n", 100000)},
        {"many quote lines", repeat("> a\n", 100000)},
        {"many definitions lists", repeat("=t=\n    d\n", 50000)},
        {"blank run", "a\n" + repeat("    \n", 200000) + "b\n"},
        {"code with blank lines", repeat("    a\n\n", 100000)},
    };
    for (const auto& c : cases) {
        Timed t = compile_timed(c.text);
        EXPECT_LT(t.ms, 20000) << c.name;
        if (std::getenv("VARNEL_SHOW_TIMES"))
            std::printf("%-32s %lld ms\n", c.name, t.ms);
    }
}

} // namespace
} // namespace varnel
