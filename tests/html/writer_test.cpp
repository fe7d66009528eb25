// The block, list and table writers over hand-built trees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tree.hpp"

namespace varnel::testing {
namespace {

TEST(BlockWriter, SiblingsAreSeparatedByBlankLine) {
    // The blank line goes between siblings only, so nothing follows the last one; a null chain
    // gives an empty string.
    EXPECT_EQ(write_tree(chain({para({"a"}), para({"b"})})), "<p>a</p>\n\n<p>b</p>");
    EXPECT_EQ(write_tree(nullptr), "");
}

// Three siblings have two separators of two newlines each. When the middle block writes nothing,
// the four newlines meet.
TEST(BlockWriter, BlocksThatWriteNothingKeepTheirSeparators) {
    Block* style = make_block(BLOCK_STYLE, make_lines({"<style>", "p {}", "</style>"}));
    EXPECT_EQ(write_tree(chain({para({"a"}), style, para({"b"})})), "<p>a</p>\n\n\n\n<p>b</p>");
    EXPECT_EQ(write_tree(chain({para({"a"}), make_block(BLOCK_NONE), para({"b"})})),
              "<p>a</p>\n\n\n\n<p>b</p>");
}

TEST(BlockWriter, ParagraphAlignment) {
    // A bare paragraph loses its tags altogether, which is what lets tight list items hold plain
    // text.
    EXPECT_EQ(write_tree(para({"a"}, ALIGN_BARE)), "a");
    EXPECT_EQ(write_tree(para({"a"}, ALIGN_CENTER)), "<p style=\"text-align:center;\">a</p>");
}

TEST(BlockWriter, HardBreaksAndTrailingBlanks) {
    struct Row {
        // The arrays behind these lists live as long as rows, because each Row is
        // brace-initialised in place. A Row copied out of this scope would be left pointing at
        // dead strings.
        std::initializer_list<std::string> lines;
        const char* html;
    };
    const Row rows[] = {
        {{"one  ", "two"}, "<p>one<br/>\ntwo</p>"},
        {{"one", "two  "}, "<p>one\ntwo</p>"},        // last line never breaks
        {{"foo   ", "bar"}, "<p>foo <br/>\nbar</p>"}, // only the last two spaces go
        {{"  ", "two"}, "<p>\ntwo</p>"},              // exactly two spaces: emptied, no break
        {{"a", "", "b"}, "<p>a\nb</p>"},              // an empty line adds nothing
    };
    for (const Row& row : rows)
        EXPECT_EQ(write_tree(para(row.lines)), row.html) << row.html;
}

TEST(BlockWriter, UnknownKindIsAParagraph) {
    Block* b = para({"x"});
    // 99 stands for a kind the writer does not know; the text still comes out instead of being
    // dropped.
    b->kind = static_cast<BlockKind>(99);
    EXPECT_EQ(write_tree(b), "<p>x</p>");
}

TEST(BlockWriter, Headers) {
    Block* h = make_block(BLOCK_HEADER, make_lines({"Title"}));
    h->level = 2;
    // Without TOC the heading has no anchor line before it.
    EXPECT_EQ(write_tree(h), "<h2>Title</h2>");
    struct Row {
        const char* text;
        const char* html;
    };
    const Row rows[] = {
        {"Title", "<a name=\"Title\"></a>\n<h3>Title</h3>"},
        {"Hello World", "<a name=\"Hello.World\"></a>\n<h3>Hello World</h3>"},
        {"1. Intro", "<a name=\"L1..Intro\"></a>\n<h3>1. Intro</h3>"},
        {"", "<a name=\"\"></a>\n<h3></h3>"},
        {"a-b_c:d.e", "<a name=\"a-b_c:d.e\"></a>\n<h3>a-b_c:d.e</h3>"},
    };
    // Under TOC the anchor name is shaped like the labels of line_emit_chars, while the heading
    // keeps its text as written. Each row needs a fresh block, since write_tree frees the one it
    // is given.
    for (const Row& row : rows) {
        Block* t = make_block(BLOCK_HEADER, make_lines({row.text}));
        t->level = 3;
        EXPECT_EQ(write_tree(t, TOC), row.html);
    }
}

TEST(BlockWriter, CodeBlockKeepsInnerBlankLinesDropsTrailingOnes) {
    Block* code = make_block(BLOCK_CODE, make_lines({"x < y", "", "z", ""}));
    EXPECT_EQ(write_tree(code), "<pre><code>x &lt; y\n\nz\n</code></pre>");
    // A line of blanks counts as blank: between two code lines it comes out as an empty line, and
    // at the end it is dropped.
    Block* blanks = make_block(BLOCK_CODE, make_lines({"a", "   ", "b & c", "    "}));
    EXPECT_EQ(write_tree(blanks), "<pre><code>a\n\nb &amp; c\n</code></pre>");
}

TEST(BlockWriter, RawBlockIsCopied) {
    // Markup is copied unescaped and the blank lines at the end are dropped, leaving one newline
    // after the last line with content.
    EXPECT_EQ(write_tree(make_block(BLOCK_HTML, make_lines({"<div>", "", "</div>", "", ""}))),
              "<div>\n\n</div>\n");
    // Unlike in a code block, an inner line of two spaces keeps them.
    EXPECT_EQ(write_tree(make_block(BLOCK_HTML, make_lines({"<p>", "  ", "</p>"}))), "<p>\n  \n</p>\n");
}

TEST(BlockWriter, RuleAndGroup) {
    EXPECT_EQ(write_tree(make_block(BLOCK_RULE)), "<hr />");
    // A group adds no tags of its own. Its children are separated as siblings, and the same
    // separator then follows the group as a whole.
    Block* group = make_block(BLOCK_GROUP, nullptr, chain({para({"a"}), make_block(BLOCK_RULE)}));
    EXPECT_EQ(write_tree(chain({group, para({"b"})})), "<p>a</p>\n\n<hr />\n\n<p>b</p>");
}

TEST(BlockWriter, QuotesAndDivquotes) {
    EXPECT_EQ(write_tree(make_block(BLOCK_QUOTE, nullptr, para({"hi"}))),
              "<blockquote><p>hi</p></blockquote>");
    // The label decides the form: without one the quote is a blockquote, with one it is a div that
    // takes the label as its attribute text.
    Block* div = make_block(BLOCK_QUOTE, nullptr, para({"hi"}));
    div->label = strdup("class=\"note\"");
    EXPECT_EQ(write_tree(div), "<div class=\"note\"><p>hi</p></div>");
}

TEST(BlockWriter, LongDivquoteLabelIsWrittenWhole) {
    // With the 7 characters before the name and the closing quote, the label is 7 + 120 + 1 = 128
    // characters long and must come out uncut.
    const std::string name(120, 'n');
    const std::string label = "class=\"" + name + "\"";
    Block* div = make_block(BLOCK_QUOTE, nullptr, para({"hi"}));
    div->label = strdup(label.c_str());
    EXPECT_EQ(write_tree(div), "<div " + label + "><p>hi</p></div>");
}

// ---------------------------------------------------------------- lists

TEST(ListWriter, Shapes) {
    // Tight items hold bare text, loose ones a real paragraph, so the paragraph tags come from the
    // item's child and not from the list.
    EXPECT_EQ(write_tree(make_block(BLOCK_BULLET_LIST, nullptr, chain({item(bare("a")), item(bare("b"))}))),
              "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n");
    EXPECT_EQ(
        write_tree(make_block(BLOCK_BULLET_LIST, nullptr, chain({item(para({"a"})), item(para({"b"}))}))),
        "<ul>\n<li><p>a</p></li>\n<li><p>b</p></li>\n</ul>\n");
    EXPECT_EQ(write_tree(make_block(BLOCK_NUMBER_LIST, nullptr, item(bare("a")))),
              "<ol>\n<li>a</li>\n</ol>\n");
    EXPECT_EQ(write_tree(make_block(BLOCK_ALPHA_LIST, nullptr, item(bare("a")))),
              "<ol type=\"a\">\n<li>a</li>\n</ol>\n");
    // A list without items writes nothing, not even its outer tags.
    EXPECT_EQ(write_tree(make_block(BLOCK_BULLET_LIST)), "");
}

TEST(ListWriter, NestedListAndParagraphsInsideAnItem) {
    Block* inner = make_block(BLOCK_BULLET_LIST, nullptr, item(bare("b")));
    // The item's children are siblings, so a blank line parts the text from the inner list. The
    // inner list ends in its own newline, which puts the closing item tag on a new line.
    EXPECT_EQ(write_tree(make_block(BLOCK_BULLET_LIST, nullptr, item(chain({bare("a"), inner})))),
              "<ul>\n<li>a\n\n<ul>\n<li>b</li>\n</ul>\n</li>\n</ul>\n");
    EXPECT_EQ(write_tree(make_block(BLOCK_BULLET_LIST, nullptr, item(chain({para({"a"}), para({"b"})})))),
              "<ul>\n<li><p>a</p>\n\n<p>b</p></li>\n</ul>\n");
}

TEST(ListWriter, SeparatorFollowsTheListsOwnNewline) {
    Block* list = make_block(BLOCK_BULLET_LIST, nullptr, item(bare("a")));
    // Three newlines in a row: one ends the list and two are the separator.
    EXPECT_EQ(write_tree(chain({list, para({"p"})})), "<ul>\n<li>a</li>\n</ul>\n\n\n<p>p</p>");
}

TEST(ListWriter, DefinitionLists) {
    // In a definition list an item's own lines are the terms and its children the definition, so
    // two terms share one dd here.
    Block* fruit = item(bare("Fruit."));
    fruit->lines = make_lines({"Apple", "Pear"});
    EXPECT_EQ(write_tree(make_block(BLOCK_DEFLIST, nullptr, fruit)),
              "<dl>\n<dt>Apple</dt>\n<dt>Pear</dt>\n<dd>Fruit.</dd>\n</dl>");

    // Either half may be missing: no terms means no dt, but a missing body still gives an empty
    // dd. The closing dl has no newline of its own, so only the separator's two come before the
    // paragraph.
    Block* no_terms = item(bare("d"));
    Block* no_body = item(nullptr);
    no_body->lines = make_lines({"T"});
    EXPECT_EQ(
        write_tree(chain({make_block(BLOCK_DEFLIST, nullptr, chain({no_terms, no_body})), para({"p"})})),
        "<dl>\n<dd>d</dd>\n<dt>T</dt>\n<dd></dd>\n</dl>\n\n<p>p</p>");
    EXPECT_EQ(write_tree(make_block(BLOCK_DEFLIST)), "");
}

// ---------------------------------------------------------------- tables

std::string table(std::initializer_list<std::string> rows) {
    // The first line is the header, the second the alignment row, and the rest are body rows.
    return write_tree(make_block(BLOCK_TABLE, make_lines(rows)));
}

TEST(TableWriter, AlignedColumnsAndShortBodyRow) {
    // The body row has one cell for two columns. The missing cell is filled in empty and without
    // the column's right alignment; blanks inside the written cells are kept.
    EXPECT_EQ(table({"| a | b |", "|:--|--:|", "| 1 |"}), "<table>\n<thead>\n<tr>\n"
                                                          "<th style=\"text-align:left;\"> a </th>\n"
                                                          "<th style=\"text-align:right;\"> b </th>\n"
                                                          "</tr>\n</thead>\n<tbody>\n<tr>\n"
                                                          "<td style=\"text-align:left;\"> 1 </td>\n"
                                                          "<td></td>\n"
                                                          "</tr>\n</tbody>\n</table>\n");
}

TEST(TableWriter, SurplusCellsGoToTheLastColumn) {
    // With two columns, the second cell takes the rest of the row, inner bar included, and only
    // the closing outer bar is removed.
    EXPECT_EQ(table({"| a | b |", "|---|---|", "| 1 | 2 | 3 |"}),
              "<table>\n<thead>\n<tr>\n<th> a </th>\n<th> b </th>\n</tr>\n</thead>\n"
              "<tbody>\n<tr>\n<td> 1 </td>\n<td> 2 | 3 </td>\n</tr>\n</tbody>\n</table>\n");
}

TEST(TableWriter, OuterBarsAreOptional) {
    // Comparing both spellings shows that outer bars add no empty columns; the second check pins
    // the actual output.
    EXPECT_EQ(table({"a|b", "-|-", "1|2"}), table({"|a|b|", "|-|-|", "|1|2|"}));
    EXPECT_EQ(table({"a|b", "-|-", "1|2"}),
              "<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n"
              "<tbody>\n<tr>\n<td>1</td>\n<td>2</td>\n</tr>\n</tbody>\n</table>\n");
}

TEST(TableWriter, AlignmentCodes) {
    // :-: centres, :-- left, --: right, --- and a blank cell nothing, a lone ':' centres.
    EXPECT_EQ(table({"a|b|c|d|e|f", ":-:|:--|--:|---| |:", "1|2|3|4|5|6"}),
              "<table>\n<thead>\n<tr>\n"
              "<th style=\"text-align:center;\">a</th>\n"
              "<th style=\"text-align:left;\">b</th>\n"
              "<th style=\"text-align:right;\">c</th>\n"
              "<th>d</th>\n<th>e</th>\n"
              "<th style=\"text-align:center;\">f</th>\n"
              "</tr>\n</thead>\n<tbody>\n<tr>\n"
              "<td style=\"text-align:center;\">1</td>\n"
              "<td style=\"text-align:left;\">2</td>\n"
              "<td style=\"text-align:right;\">3</td>\n"
              "<td>4</td>\n<td>5</td>\n"
              "<td style=\"text-align:center;\">6</td>\n"
              "</tr>\n</tbody>\n</table>\n");
}

TEST(TableWriter, AlignmentRowLongerOrShorterThanHeader) {
    // The header fixes the number of columns at two: the third code is ignored and the third body
    // cell joins the second as 2|3.
    EXPECT_EQ(table({"a|b", ":-|:-|:-", "1|2|3"}),
              "<table>\n<thead>\n<tr>\n<th style=\"text-align:left;\">a</th>\n"
              "<th style=\"text-align:left;\">b</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
              "<td style=\"text-align:left;\">1</td>\n<td style=\"text-align:left;\">2|3</td>\n"
              "</tr>\n</tbody>\n</table>\n");
    // Columns beyond the last code get no style, and the body row is filled up to the header's
    // three cells.
    EXPECT_EQ(table({"a|b|c", "-:|-", "1"}),
              "<table>\n<thead>\n<tr>\n<th style=\"text-align:right;\">a</th>\n<th>b</th>\n<th>c</th>\n"
              "</tr>\n</thead>\n<tbody>\n<tr>\n<td style=\"text-align:right;\">1</td>\n<td></td>\n<td></td>\n"
              "</tr>\n</tbody>\n</table>\n");
}

TEST(TableWriter, EscapedBarStaysInTheCell) {
    // The C++ literal holds one backslash. It keeps the bar from splitting the cell and is itself
    // left out of the output, so the header still has two cells.
    EXPECT_EQ(table({"x \\| y|b", "-|-", "1|2"}),
              "<table>\n<thead>\n<tr>\n<th>x | y</th>\n<th>b</th>\n</tr>\n</thead>\n"
              "<tbody>\n<tr>\n<td>1</td>\n<td>2</td>\n</tr>\n</tbody>\n</table>\n");
}

TEST(TableWriter, RowCellCounts) {
    InlineContext ctx;
    inline_init(&ctx, nullptr);
    CellAlign codes[2] = {CELL_ALIGN_NONE, CELL_ALIGN_NONE};
    ColumnList columns{codes, 2, 2};
    SourceLine* row = make_lines({"a|b|c|d"});
    // With the flag false the row reports all four of its cells, though only two columns are
    // described.
    EXPECT_EQ(html_write_table_row(row, "th", &columns, false, &ctx), 4);
    SourceLine* body = make_lines({"1"});
    // With the flag true a row of one cell reports 2, the number of columns.
    EXPECT_EQ(html_write_table_row(body, "td", &columns, true, &ctx), 2);
    // Called to flush and release the context; the returned text is not needed. The rows belong to
    // no block, so they are freed by hand below.
    take_output(&ctx);
    line_free(row);
    line_free(body);
}

// ---------------------------------------------------------------- depth

// Quotes and lists nested as deep as the compiler allows are written whole.
TEST(BlockWriter, DeepTreesAreWritten) {
    constexpr int depth = 1000;
    Block* inner = bare("x");
    // Even steps wrap a list and odd steps a quote, so 1000 steps give 500 of each. Step 0 is a
    // list, which is why the innermost text sits directly in an item.
    for (int i = 0; i < depth; ++i)
        inner = i % 2 ? make_block(BLOCK_QUOTE, nullptr, inner)
                      : make_block(BLOCK_BULLET_LIST, nullptr, item(inner));
    const std::string html = write_tree(inner);
    size_t quotes = 0, lists = 0;
    // Moving p one past each match keeps the next search from finding the same tag again.
    for (size_t p = 0; (p = html.find("<blockquote>", p)) != std::string::npos; ++p)
        ++quotes;
    for (size_t p = 0; (p = html.find("<ul>", p)) != std::string::npos; ++p)
        ++lists;
    EXPECT_EQ(quotes, size_t{depth / 2});
    EXPECT_EQ(lists, size_t{depth / 2});
    EXPECT_NE(html.find("<li>x</li>"), std::string::npos);
}

} // namespace
} // namespace varnel::testing
