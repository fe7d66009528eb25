// HTML blocks: which lines open one, where it ends (nesting, comments,
// self-closing tags, split lines), unclosed blocks, and added tags.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "blocks/internal.hpp"
#include "support/tree_dump.hpp"

namespace varnel {
namespace {

using testing::compile_dump;

// Asks html_block_tag about single lines outside any document. The tag must start in the first
// column and be an opening one, and its whole name must match, so "<divx>" is not DIV. The answer
// carries the upper-case name from the table whatever the case in the text. A comment opener
// counts as a tag named "!--" and needs both dashes.
TEST(HtmlBlocks, Recognition) {
    const struct {
        const char* text;
        const char* tag; // null: opens nothing
    } cases[] = {
        {"<div>", "DIV"},
        {"<DIV class=x>", "DIV"},
        {"<div", "DIV"},
        {"  <div>", nullptr},
        {"</div>", nullptr},
        {"<hr/>", "HR"},
        {"<p>", "P"},
        {"<p", nullptr},
        {"<!-- x", "!--"},
        {"<!-", nullptr},
        {"<divx>", nullptr},
        {"<blockquote>", "BLOCKQUOTE"},
        {"<Plaintext>", "PLAINTEXT"},
        {"<span>", nullptr},
        {"<style>", "STYLE"},
        {"<h6 id=a>", "H6"},
    };
    for (const auto& c : cases) {
        SourceLine* line = line_new(c.text, static_cast<int>(std::string(c.text).size()));
        const BlockTag* tag = html_block_tag(line);
        if (!c.tag) {
            EXPECT_EQ(tag, nullptr) << c.text;
        } else {
            // Stops the test on null, since the next line reads through the pointer.
            ASSERT_NE(tag, nullptr) << c.text;
            EXPECT_STREQ(tag->name, c.tag) << c.text;
        }
        line_free(line);
    }
    EXPECT_EQ(html_block_tag(nullptr), nullptr);
    EXPECT_TRUE(tag_is_style(tag_lookup("style", 5)));
    // TABLE is as long as STYLE, so a check of the length alone would not pass here.
    EXPECT_FALSE(tag_is_style(tag_lookup("TABLE", 5)));
    // The given length decides how much of the name is read, not its terminator; with length 0
    // nothing matches.
    EXPECT_EQ(tag_lookup("DIV", 0), nullptr);
}

TEST(HtmlBlocks, TableOrder) {
    // Every built-in name is found whatever its case; near misses are not.
    const char* names[] = {"p",      "dl",      "h1",      "h2",        "h3",        "h4",
                           "h5",     "h6",      "hr",      "ol",        "ul",        "bdo",
                           "dfn",    "div",     "map",     "pre",       "wbr",       "xmp",
                           "nobr",   "style",   "table",   "center",    "iframe",    "object",
                           "script", "address", "listing", "plaintext", "blockquote"};
    for (const char* n : names) {
        int len = static_cast<int>(std::string(n).size());
        const BlockTag* tag = tag_lookup(n, len);
        ASSERT_NE(tag, nullptr) << n;
        EXPECT_EQ(tag->length, len);
        // Among the built-in names listed here only hr closes itself; the others need a closing
        // tag to end their block.
        EXPECT_EQ(tag->self_closing, std::string(n) == "hr" ? 1 : 0) << n;
    }
    EXPECT_EQ(tag_lookup("h7", 2), nullptr);
    EXPECT_EQ(tag_lookup("span", 4), nullptr);
    BlockTag a{"DIV", 3, 0}, b{"div", 3, 0}, c{"DL", 2, 0};
    EXPECT_EQ(tag_compare(&a, &b), 0);
    EXPECT_GT(tag_compare(&a, &c), 0);
}

// Compiles whole texts and compares the complete dump. A closed HTML block stands beside the GROUP
// blocks, and the markdown after it goes into a GROUP. An opener whose end is not found gives no
// HTML block: its lines are compiled as markdown, so in the unclosed comment case "# b" becomes a
// header.
TEST(HtmlBlocks, Ends) {
    // Openings and closings of the same name are counted. Two nested divs raise the count to 2,
    // the first closing tag lowers it to 1 and the second to 0, which ends the block. "<div/>"
    // also raises it, so a single closing tag leaves 1 and the text stays a paragraph. "</div"
    // followed by a line "x>" reads as "</divx>" and closes nothing.
    const struct {
        const char* name;
        // Text after the final ">" is split off into a line of its own and compiled as markdown,
        // with its leading blank kept, as in " tail".
        std::string markdown;
        FlagWord flags;
        // Two blanks of indentation per tree level, with the lines of a block in brackets. In the
        // last case the text before the opener has a GROUP of its own, apart from the one holding
        // the unclosed "<div>".
        std::string dump;
    } cases[] = {
        {"three lines", "<div>\ntext\n</div>\n", 0, "HTML [\"<div>\", \"text\", \"</div>\"]\n"},
        {"nested same name", "<div>\n<div>\n</div>\n</div>\nafter\n", 0,
         "HTML [\"<div>\", \"<div>\", \"</div>\", \"</div>\"]\nGROUP\n  PARAGRAPH align=1 [\"after\"]\n"},
        {"tail after the closing tag", "<div>a</div> tail\n", 0,
         "HTML [\"<div>a</div>\"]\nGROUP\n  PARAGRAPH align=1 [\" tail\"]\n"},
        {"near names do not count", "<div>\n<di>\n</d>\n<divx>\n</divx>\n</div>\nz\n", 0,
         "HTML [\"<div>\", \"<di>\", \"</d>\", \"<divx>\", \"</divx>\", \"</div>\"]\nGROUP\n"
         "  PARAGRAPH align=1 [\"z\"]\n"},
        {"self-closing form opens", "<div>\n<div/>\n</div>\nz\n", 0,
         "GROUP\n  PARAGRAPH align=1 [\"<div>\", \"<div/>\", \"</div>\", \"z\"]\n"},
        {"comment hides a closing tag", "<div>\n<!-- </div> -->\n</div>\nz\n", 0,
         "HTML [\"<div>\", \"<!-- </div> -->\", \"</div>\"]\nGROUP\n  PARAGRAPH align=1 [\"z\"]\n"},
        {"three dashes do not end a comment", "<div>\n<!-- --->\n</div>\n-->\n</div>\nz\n", 0,
         "HTML [\"<div>\", \"<!-- --->\", \"</div>\", \"-->\", \"</div>\"]\nGROUP\n  PARAGRAPH align=1 "
         "[\"z\"]\n"},
        {"closing tag across lines", "<div>\n</div \nclass=\"x\">rest\n", 0,
         "HTML [\"<div>\", \"</div \", \"class=\\\"x\\\">\"]\nGROUP\n  PARAGRAPH align=1 [\"rest\"]\n"},
        {"lines join without a separator", "<div>\n</div\nx>\n", 0,
         "GROUP\n  PARAGRAPH align=1 [\"<div>\", \"</div\", \"x>\"]\n"},
        {"one-line comment", "<!-- note -->\nx\n", 0,
         "HTML [\"<!-- note -->\"]\nGROUP\n  PARAGRAPH align=1 [\"x\"]\n"},
        {"three-line comment", "<!--\na\n-->\n", 0, "HTML [\"<!--\", \"a\", \"-->\"]\n"},
        {"comment ends in its own opener", "<!-->\nx\n", 0,
         "HTML [\"<!-->\"]\nGROUP\n  PARAGRAPH align=1 [\"x\"]\n"},
        {"comment tail", "<!-- a --> b\n", 0, "HTML [\"<!-- a -->\"]\nGROUP\n  PARAGRAPH align=1 [\" b\"]\n"},
        {"unclosed comment", "<!-- a\n\n# b\n", 0,
         "GROUP\n  PARAGRAPH align=1 [\"<!-- a\"]\n  HEADER align=1 level=1 [\"b\"]\n"},
        {"self-closing tags", "<hr>\n<HR/>\nx\n", 0,
         "HTML [\"<hr>\"]\nHTML [\"<HR/>\"]\nGROUP\n  PARAGRAPH align=1 [\"x\"]\n"},
        {"closing tag opens nothing", "</div>\n", 0, "GROUP\n  PARAGRAPH align=1 [\"</div>\"]\n"},
        {"blank lines kept inside", "<div>\n\n   \n</div>\n", 0,
         "HTML [\"<div>\", \"\", \"   \", \"</div>\"]\n"},
        {"adjacent blocks", "<p>a</p>\n<div>b</div>\n", 0, "HTML [\"<p>a</p>\"]\nHTML [\"<div>b</div>\"]\n"},
        {"unclosed swallows the rest", "a\n\n<div>\n* x\n\n* y\n", 0,
         "GROUP\n  PARAGRAPH align=1 [\"a\"]\nGROUP\n  PARAGRAPH align=1 [\"<div>\", \"* x\"]\n  BULLET_LIST "
         "align=1\n"
         "    LIST_ITEM\n      PARAGRAPH align=0 [\"y\"]\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compile_dump(c.markdown, c.flags), c.dump) << c.name;
}

TEST(HtmlBlocks, CursorAndSplit) {
    SourceLine* a = line_new("ab", 2);
    a->next = line_new("", 0);
    a->next->next = line_new("c", 1);
    // Starts at byte 0 of the first line. The cursor runs through the chain as one stream: the
    // empty line yields nothing and no character marks a line change.
    LineCursor cursor{a, 0};
    std::string read;
    // The result is kept in an int so that the negative end value stays distinct from any byte; it
    // is cast only after the test.
    for (int c; (c = line_cursor_getc(&cursor)) >= 0;)
        read += static_cast<char>(c);
    EXPECT_EQ(read, "abc");
    // Reading again at the end keeps returning -1 and does not run off the chain.
    EXPECT_EQ(line_cursor_getc(&cursor), -1);

    // Cuts "ab" after one byte: the line keeps "a", and a new line "b" with its own terminating
    // zero is linked right behind it.
    line_split(a, 1);
    ASSERT_NE(a->next, nullptr);
    EXPECT_EQ(std::string(a->text, a->size), "a");
    EXPECT_EQ(std::string(a->next->text, a->next->size), "b");
    EXPECT_EQ(a->next->text[a->next->size], 0);
    line_split(a, 1); // at the end: nothing
    EXPECT_EQ(std::string(a->next->text, a->next->size), "b");
    // Frees the whole chain from its head, the line made by the split included.
    line_free_list(a);
}

// Added tags live in a table shared by later lookups and compiles, so a test that defines tags has
// to clear them, or the tests after it would see them.
TEST(HtmlBlocks, AddedTags) {
    tag_define("SECTION", 0);
    tag_define("EMBED", 1);
    tag_define("div", 0); // built in: nothing added
    tag_sort_extra();
    EXPECT_EQ(compile_dump("<section>\n<section>\n</section>\n</SECTION>\nz\n"),
              "HTML [\"<section>\", \"<section>\", \"</section>\", \"</SECTION>\"]\nGROUP\n"
              "  PARAGRAPH align=1 [\"z\"]\n");
    // Defined as self-closing, so the block ends with its own tag and "z" is already markdown.
    EXPECT_EQ(compile_dump("<embed src=x>\nz\n"),
              "HTML [\"<embed src=x>\"]\nGROUP\n  PARAGRAPH align=1 [\"z\"]\n");
    const BlockTag* div = tag_lookup("DIV", 3);
    // Both spellings lead to the same entry, not merely to equal ones.
    EXPECT_EQ(div, tag_lookup("div", 3));
    tag_clear_extra();
    EXPECT_EQ(tag_lookup("SECTION", 7), nullptr);
    EXPECT_EQ(compile_dump("<section>\n"), "GROUP\n  PARAGRAPH align=1 [\"<section>\"]\n");

    // A lower-case added name opens blocks but its closing tag is never seen.
    tag_define("aside", 0);
    tag_sort_extra();
    EXPECT_EQ(compile_dump("<aside>\n</aside>\nz\n"),
              "GROUP\n  PARAGRAPH align=1 [\"<aside>\", \"</aside>\", \"z\"]\n");
    tag_clear_extra();
    tag_clear_extra(); // empty: nothing to do
}

// The added table stays sorted, so every tag is found without sorting it.
TEST(HtmlBlocks, AddedTagsAreFoundUnsorted) {
    // The names come neither by length nor by spelling. B, the shortest, is defined last although
    // it sorts before all the others.
    const char* const names[] = {"SECTION", "ASIDE", "EMBED", "NAV", "FIGURE", "AUDIO", "ARTICLE", "B"};
    for (const char* name : names)
        tag_define(name, 0);
    for (const char* name : names) {
        const BlockTag* tag = tag_lookup(name, static_cast<int>(std::strlen(name)));
        ASSERT_NE(tag, nullptr) << name;
        EXPECT_STREQ(tag->name, name);
    }
    tag_define("aside", 1); // the same name in another case: nothing added
    // The first definition keeps its value: self_closing stays 0 although the second asked for 1.
    EXPECT_EQ(tag_lookup("ASIDE", 5)->self_closing, 0);
    tag_clear_extra();
}

// A compile uses the added tags as they were when it started: tags added or
// cleared meanwhile (by another thread) neither appear nor disappear, and
// the entries it holds stay valid.
TEST(HtmlBlocks, CompileKeepsItsTable) {
    tag_define("SECTION", 0);
    {
        // Fixes the view of the added tags until the closing brace. The block is needed so that
        // the destructor runs before the lookups that expect the changed table.
        ExtraTagsScope compiling;
        tag_define("ASIDE", 0);
        const BlockTag* section = tag_lookup("SECTION", 7);
        tag_clear_extra();
        ASSERT_NE(section, nullptr);
        // The same pointer as before the clear, so entries handed out within the scope are neither
        // moved nor replaced.
        EXPECT_EQ(tag_lookup("SECTION", 7), section);
        EXPECT_STREQ(section->name, "SECTION");
        EXPECT_EQ(tag_lookup("ASIDE", 5), nullptr);
        EXPECT_NE(tag_lookup("DIV", 3), nullptr);
    }
    // Outside the scope the clear takes effect. It came after ASIDE was defined, so ASIDE has to
    // be defined again for the next scope to see it.
    EXPECT_EQ(tag_lookup("SECTION", 7), nullptr);
    tag_define("ASIDE", 0);
    {
        ExtraTagsScope compiling;
        EXPECT_NE(tag_lookup("ASIDE", 5), nullptr);
    }
    tag_clear_extra();
}

// Each round of the first loop gives two HTML blocks, a div with a paragraph tag inside and a
// comment. The second loop adds 50,000 openers without an end; scanning from each of them to the
// end of the text would take about 1.25 billion line steps.
TEST(HtmlBlocks, ManyBlocksAreLinear) {
    std::string text;
    for (int i = 0; i < 50000; ++i)
        text += "<div>\n<p>x</p>\n</div>\n<!-- c -->\n";
    for (int i = 0; i < 50000; ++i)
        text += "<div>\n"; // one unclosed scan over all of these
    auto t0 = std::chrono::steady_clock::now();
    std::string dump = compile_dump(text);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_LT(ms.count(), 5000);
    // Shows that the unclosed openers ended up as paragraph text and were not dropped.
    EXPECT_NE(dump.find("GROUP\n  PARAGRAPH align=1 [\"<div>\""), std::string::npos);
}

} // namespace
} // namespace varnel
