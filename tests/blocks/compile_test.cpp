// The block pass: top-level separation of HTML blocks and definitions,
// block order, paragraph wrapping, code, rules, quotes and divquotes,
// headers, centring and tables, as tree dumps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blocks/internal.hpp"
#include "support/tree_dump.hpp"

namespace varnel {
namespace {

using testing::check_cases;
using testing::compile_dump;
using testing::DumpCase;

// Each case gives a name, the markdown, the flags and the expected tree dump, where two blanks of
// indentation mean one level down. An HTML or STYLE block stands beside the GROUPs, not inside
// one, so "a", a div and "b" give GROUP, HTML, GROUP. A definition line is taken out before
// paragraphs form, which lets the text on either side of it join into one paragraph or list item.
// That holds only for an unquoted line indented less than four blanks; otherwise it stays as text
// or code.
TEST(Compile, TopLevelPass) {
    // Two near-empty inputs differ: blank lines alone still give an empty GROUP, while a
    // definition takes the blank lines after it along and leaves no tree at all. A style block
    // without its own treatment falls back to a plain HTML block, not to markdown.
    check_cases({
        {"empty document", "", 0, ""},
        {"blank lines only", "\n   \n\n", 0, "GROUP\n"},
        {"html between paragraphs", "a\n\n<div>\nx\n</div>\nb\n", 0,
         "GROUP\n  PARAGRAPH align=1 [\"a\"]\nHTML [\"<div>\", \"x\", \"</div>\"]\nGROUP\n"
         "  PARAGRAPH align=1 [\"b\"]\n"},
        {"definition inside a paragraph", "a\n[r]: /u\nb\n", 0,
         "GROUP\n  PARAGRAPH align=1 [\"a\", \"b\"]\n"},
        {"definition and its blank lines vanish", "[r]: /u\n\n\n", 0, ""},
        {"unclosed html becomes markdown", "<div>\n# x\n\n* y\n", 0,
         "GROUP\n  PARAGRAPH align=1 [\"<div>\"]\n  HEADER align=1 level=1 [\"x\"]\n  BULLET_LIST align=1\n"
         "    LIST_ITEM\n      PARAGRAPH align=0 [\"y\"]\n"},
        {"no html under NO_HTML", "<div>\nx\n</div>\n", NO_HTML,
         "GROUP\n  PARAGRAPH align=1 [\"<div>\", \"x\", \"</div>\"]\n"},
        {"style block", "<style>\np {}\n</style>\n", 0, "STYLE [\"<style>\", \"p {}\", \"</style>\"]\n"},
        {"style block under NO_STYLE", "<style>\np {}\n</style>\n", NO_STYLE,
         "HTML [\"<style>\", \"p {}\", \"</style>\"]\n"},
        {"quoted definition stays text", "> [r]: /u\n", 0,
         "GROUP\n  QUOTE align=1\n    PARAGRAPH align=1 [\"[r]: /u\"]\n"},
        {"indented definition is code", "    [r]: /u\n", 0, "GROUP\n  CODE align=1 [\"[r]: /u\"]\n"},
        {"definition interrupts a list item", "* a\n[r]: /u\n  b\n", 0,
         "GROUP\n  BULLET_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=0 [\"a\", \"b\"]\n"},
    });
}

// The hash cases pin the limits of the level count. In "########x" six of the eight hashes set the
// level and the other two stay in the text, giving "##x". In "##" the last hash is kept as the
// text, so the level is 1, and a single "#" is no header at all. An underline may be indented up
// to three blanks; with four it continues the paragraph.
TEST(Compile, HeadersRulesCode) {
    // Code loses four blanks of indentation, so a line indented by six keeps two. Blank lines
    // between code lines belong to the block, those after it do not. Under VNL_1_COMPAT only the
    // first line loses its trailing blanks: "a" is trimmed, "b  " is not.
    check_cases({
        {"underlines", "Title\n-----\nT\n=\nT\n   ===\n", 0,
         "GROUP\n  HEADER align=1 level=2 [\"Title\"]\n  HEADER align=1 level=1 [\"T\"]\n"
         "  HEADER align=1 level=1 [\"T\"]\n"},
        {"underline indented four is lazy text", "T\n    ===\n", 0,
         "GROUP\n  PARAGRAPH align=1 [\"T\", \"    ===\"]\n"},
        {"hash headers", "## A ##\n########x\n##\n#  \n", 0,
         "GROUP\n  HEADER align=1 level=2 [\"A\"]\n  HEADER align=1 level=6 [\"##x\"]\n"
         "  HEADER align=1 level=1 [\"#\"]\n  HEADER align=1 level=1 [\"\"]\n"},
        {"lone hash is text", "#\n", 0, "GROUP\n  PARAGRAPH align=1 [\"#\"]\n"},
        {"rules", "***\n- - -\n___\n", 0, "GROUP\n  RULE align=1\n  RULE align=1\n  RULE align=1\n"},
        {"rule ends a paragraph", "a\n***\nb\n", 0,
         "GROUP\n  PARAGRAPH align=1 [\"a\"]\n  RULE align=1\n  PARAGRAPH align=1 [\"b\"]\n"},
        {"code with an inner blank", "    a\n\n    b\n\n\nc\n", 0,
         "GROUP\n  CODE align=1 [\"a\", \"\", \"b\"]\n  PARAGRAPH align=1 [\"c\"]\n"},
        {"code keeps deeper indentation and blanks", "      a\n   \n    b\n", 0,
         "GROUP\n  CODE align=1 [\"  a\", \"   \", \"b\"]\n"},
        {"code trailing blanks kept", "    a  \n", 0, "GROUP\n  CODE align=1 [\"a  \"]\n"},
        {"code trailing blanks trimmed in compat", "    a  \n    b  \n", VNL_1_COMPAT,
         "GROUP\n  CODE align=1 [\"a\", \"b  \"]\n"},
        {"code after paragraph line is lazy text", "a\n    b\n", 0,
         "GROUP\n  PARAGRAPH align=1 [\"a\", \"    b\"]\n"},
    });
}

// In the dumps align=2 marks centred text and align=1 the ordinary top-level paragraph. Centring
// needs "->" at the very start and "<-" at the very end, so one trailing blank defeats it. A last
// line holding nothing but "<-" does not close centring begun on an earlier line, though "-><-" on
// one line is centred and empty.
TEST(Compile, ParagraphsCentringTables) {
    // What may interrupt a paragraph differs by kind: a quote marker ends it, a list marker
    // directly under a text line does not. The underline is also tried before the list marker, so
    // "* a" above "---" is a level 2 header whose text keeps the star.
    check_cases({
        {"centred", "->x<-\n", 0, "GROUP\n  PARAGRAPH align=2 [\"x\"]\n"},
        {"centred over lines", "->a\nb<-\n", 0, "GROUP\n  PARAGRAPH align=2 [\"a\", \"b\"]\n"},
        {"trailing blank is not centred", "-> x <- \n", 0, "GROUP\n  PARAGRAPH align=1 [\"-> x <- \"]\n"},
        {"short last line is not centred", "->a\n<-\n", 0, "GROUP\n  PARAGRAPH align=1 [\"->a\", \"<-\"]\n"},
        {"empty centred", "-><-\n", 0, "GROUP\n  PARAGRAPH align=2 [\"\"]\n"},
        {"table", "a | b\n--|--\n1 | 2\n", 0, "GROUP\n  TABLE align=1 [\"a | b\", \"--|--\", \"1 | 2\"]\n"},
        {"not a table", "a | b\n--|-x\n1 | 2\n", 0,
         "GROUP\n  PARAGRAPH align=1 [\"a | b\", \"--|-x\", \"1 | 2\"]\n"},
        {"no tables under STRICT", "a | b\n--|--\n1 | 2\n", STRICT,
         "GROUP\n  PARAGRAPH align=1 [\"a | b\", \"--|--\", \"1 | 2\"]\n"},
        {"top-level marker does not interrupt", "para\n* x\n", 0,
         "GROUP\n  PARAGRAPH align=1 [\"para\", \"* x\"]\n"},
        {"quote interrupts", "para\n> x\n", 0,
         "GROUP\n  PARAGRAPH align=1 [\"para\"]\n  QUOTE align=1\n    PARAGRAPH align=1 [\"x\"]\n"},
        {"marker before underline is a header", "* a\n---\n", 0,
         "GROUP\n  HEADER align=1 level=2 [\"* a\"]\n"},
    });
}

// A blank line between two quoted lines keeps one quote with two paragraphs, unless the next line
// is a %...% label, which opens a new quote. A label directly below quoted text, with no blank
// between, remains text. The label is dumped as the attribute it becomes: id="top" for "ID:top",
// and class="..." with the "Class:" prefix or with none.
TEST(Compile, Quotes) {
    check_cases({
        {"lazy continuation", "> a\nb\n", 0,
         "GROUP\n  QUOTE align=1\n    PARAGRAPH align=1 [\"a\", \"b\"]\n"},
        {"blank inside quote", "> a\n\n> b\n", 0,
         "GROUP\n  QUOTE align=1\n    PARAGRAPH align=1 [\"a\"]\n    PARAGRAPH align=1 [\"b\"]\n"},
        {"quote then paragraph", "> a\n\nb\n", 0,
         "GROUP\n  QUOTE align=1\n    PARAGRAPH align=1 [\"a\"]\n  PARAGRAPH align=1 [\"b\"]\n"},
        {"nested", ">> a\n> > b\n", 0,
         "GROUP\n  QUOTE align=1\n    QUOTE align=1\n      PARAGRAPH align=1 [\"a\", \"b\"]\n"},
        {"code in quote", ">     code\n", 0, "GROUP\n  QUOTE align=1\n    CODE align=1 [\"code\"]\n"},
        {"divquote", "> %note%\n> text\n", 0,
         "GROUP\n  QUOTE align=1 label=class=\"note\"\n    PARAGRAPH align=1 [\"text\"]\n"},
        {"divquote id", "> %ID:top%\n> text\n", 0,
         "GROUP\n  QUOTE align=1 label=id=\"top\"\n    PARAGRAPH align=1 [\"text\"]\n"},
        {"divquote class prefix", ">%Class:a-b%\n", 0, "GROUP\n  QUOTE align=1 label=class=\"a-b\"\n"},
        {"two blanks after >", ">  %note%\n> text\n", 0,
         "GROUP\n  QUOTE align=1 label=class=\"note\"\n    PARAGRAPH align=1 [\"text\"]\n"},
        {"marker after a blank starts a new quote", "> a\n\n> %b%\n> c\n", 0,
         "GROUP\n  QUOTE align=1\n    PARAGRAPH align=1 [\"a\"]\n  QUOTE align=1 label=class=\"b\"\n"
         "    PARAGRAPH align=1 [\"c\"]\n"},
        {"marker without blank stays text", "> a\n> %b%\n", 0,
         "GROUP\n  QUOTE align=1\n    PARAGRAPH align=1 [\"a\", \"%b%\"]\n"},
        {"no divquote under NO_DIVQUOTE", "> %note%\n", NO_DIVQUOTE,
         "GROUP\n  QUOTE align=1\n    PARAGRAPH align=1 [\"%note%\"]\n"},
        {"empty quote line", ">\n", 0, "GROUP\n  QUOTE align=1\n"},
    });
}

// Checks the state doc_compile leaves in the document, not just the tree: its result, the line
// list, the context and what a repeated call does.
TEST(Compile, EntryPoint) {
    // A null document is answered with 0; the other calls in this test return 1.
    EXPECT_EQ(doc_compile(nullptr, 0), 0);

    Document* doc = doc_read_string("", 0, 0);
    ASSERT_NE(doc, nullptr);
    // An empty document compiles successfully and still has a null tree, so a null tree does not
    // mean that the compile failed or has not run.
    EXPECT_EQ(doc_compile(doc, 0), 1);
    EXPECT_EQ(doc->tree, nullptr);
    EXPECT_EQ(doc_compile(doc, 0), 1);
    // The same raw pointer takes the next document below, so this one has to be released first.
    doc_release(doc);

    // The text holds a table and a definition so that one compile shows both effects: NO_TABLES
    // turns the table into a paragraph, and the definition appears only in the reference count.
    const std::string text = "a | b\n--|--\n1 | 2\n\n[x]: /y\n";
    doc = doc_read_string(text.data(), static_cast<int>(text.size()), 0);
    // Set before the compile, because the context built there is checked for it below.
    doc->note_prefix = "nb";
    // 0xF0000000 sets bits 28 to 31, which belong to no flag. The context is expected to hold
    // NO_TABLES alone, so the extra bits must be dropped, not stored.
    EXPECT_EQ(doc_compile(doc, NO_TABLES | 0xF0000000u), 1);
    EXPECT_EQ(doc->compiled, 1);
    // After the compile the document no longer lists its source lines; the text is found in the
    // blocks of the tree. Both ends of the list must be cleared together.
    EXPECT_EQ(doc->lines, nullptr);
    EXPECT_EQ(doc->last_line, nullptr);
    ASSERT_NE(doc->context, nullptr);
    EXPECT_EQ(doc->context->flags, NO_TABLES);
    // This compares addresses: the context refers to the document's own callbacks, not to a copy
    // of them.
    EXPECT_EQ(doc->context->hooks, &doc->callbacks);
    EXPECT_STREQ(doc->context->note_prefix, "nb");
    ASSERT_NE(doc->context->refs, nullptr);
    EXPECT_EQ(doc->context->refs->count, 1);
    // The dump is kept as a string so that the tree can be compared with it after the second
    // compile.
    const std::string first = testing::dump_tree(doc->tree);
    EXPECT_EQ(first, "GROUP\n  PARAGRAPH align=1 [\"a | b\", \"--|--\", \"1 | 2\"]\n");
    // A second compile changes nothing, whatever its flags.
    EXPECT_EQ(doc_compile(doc, 0), 1);
    // The second call passes 0, which would allow tables. Had it taken effect, the three lines
    // would dump as a TABLE and the stored flags would be 0.
    EXPECT_EQ(testing::dump_tree(doc->tree), first);
    EXPECT_EQ(doc->context->flags, NO_TABLES);
    doc_release(doc);
}

// Fences have to be recognised before HTML blocks and definitions are taken out at the top level.
// In the second case the "[r]: /u" between the fences stays as code, while the "[r]: /v" after
// them vanishes. A fence may also open on a list marker's line, even after "-5.", and the div
// following its end must still become an HTML block outside the list.
TEST(Compile, FencedCode) {
    // Only the first word after the opening fence becomes the label, so "rust x" gives rust.
    // Without FENCED_CODE the fence lines are plain paragraphs, and the div between them splits
    // the text into two GROUPs.
    check_cases({
        {"language word as label, fence lines freed", "```rust x\nlet\n```\n", FENCED_CODE,
         "GROUP\n  FENCED_CODE align=1 label=rust [\"let\"]\n"},
        {"definitions inside stay lines", "```\n[r]: /u\n```\n[r]: /v\n", FENCED_CODE,
         "GROUP\n  FENCED_CODE align=1 [\"[r]: /u\"]\n"},
        {"html inside stays lines", "~~~\n<div>\n~~~\n", FENCED_CODE,
         "GROUP\n  FENCED_CODE align=1 [\"<div>\"]\n"},
        {"empty fence has no lines", "```\n```\n", FENCED_CODE, "GROUP\n  FENCED_CODE align=1\n"},
        {"marker-line fence in an item", "- ```\n  <b>\n  ```\n<div>\n</div>\n", FENCED_CODE,
         "GROUP\n  BULLET_LIST align=1\n    LIST_ITEM\n      FENCED_CODE [\"<b>\"]\nHTML [\"<div>\", "
         "\"</div>\"]\n"},
        {"marker-line fence in a numbered item", "-5. ```\n    <b>\n    ```\n<div>\n</div>\n", FENCED_CODE,
         "GROUP\n  NUMBER_LIST align=1\n    LIST_ITEM\n      FENCED_CODE [\"<b>\"]\nHTML [\"<div>\", "
         "\"</div>\"]\n"},
        {"a word ending in a dot is no marker", "Note. ```\n<div>\n</div>\n", FENCED_CODE,
         "GROUP\n  PARAGRAPH align=1 [\"Note. ```\"]\nHTML [\"<div>\", \"</div>\"]\n"},
        // Looking for fences at the top level must not spoil what the block
        // pass finds: here a term whose definition follows a definition line.
        {"term with a backtick, definition after a definition line", "=`t`=\n[r]: /u\n    d\n", FENCED_CODE,
         "GROUP\n  DEFLIST align=1\n    LIST_ITEM [\"`t`\"]\n      PARAGRAPH align=0 [\"d\"]\n"},
        {"indented four is code, not a fence", "    ```\n", FENCED_CODE, "GROUP\n  CODE align=1 [\"```\"]\n"},
        {"off without the bit", "```\n<div>\n</div>\n```\n", 0,
         "GROUP\n  PARAGRAPH align=1 [\"```\"]\nHTML [\"<div>\", \"</div>\"]\nGROUP\n  PARAGRAPH align=1 "
         "[\"```\"]\n"},
    });
}

TEST(Compile, FrontMatterTitle) {
    struct Case {
        const char* markdown;
        const char* title; // null: none
    };
    // The key must be a lower-case "title:" at the start of the line with a blank before the
    // value. Surrounding blanks go, and quotes go only as a matching pair. An empty value counts
    // as no title, the first of two titles wins, and matter that is never closed gives none; "..."
    // closes it as well as "---".
    const Case cases[] = {
        {"---\ntitle: Plain\n---\n", "Plain"},
        {"---\ntitle:   spaced out  \n---\n", "spaced out"},
        {"---\ntitle: \"A & <b>\"\n---\n", "A & <b>"},
        {"---\ntitle: 'single'\n---\n", "single"},
        {"---\ntitle: \"unmatched'\n---\n", "\"unmatched'"},
        {"---\ntitle: \"\"\n---\n", nullptr},
        {"---\ntitle:\n---\n", nullptr},
        {"---\ntitle:x\n---\n", nullptr},
        {"---\nTitle: x\n---\n", nullptr},
        {"---\n  title: nested\n---\n", nullptr},
        {"---\na: b\ntitle: first\ntitle: second\n...\n", "first"},
        {"---\ntitle: unclosed\n", nullptr},
        {"% Block title\n% me\n% today\n---\ntitle: matter\n---\n", "Block title"},
        {"%\n% me\n% today\n---\ntitle: matter\n---\n", nullptr}, // a blank title block still decides
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markdown);
        DocumentPtr doc(doc_read_string(c.markdown, static_cast<int>(std::strlen(c.markdown)), 0));
        ASSERT_TRUE(doc);
        doc_compile(doc.get(), FRONT_MATTER);
        const char* title = doc_title(doc.get());
        if (c.title)
            EXPECT_STREQ(title, c.title);
        else
            EXPECT_EQ(title, nullptr);
    }
    // Without the flag nothing is taken; with it doc_title hands out the front matter's title.
    const char* both = "---\ntitle: x\n---\n";
    DocumentPtr plain(doc_read_string(both, static_cast<int>(std::strlen(both)), 0));
    doc_compile(plain.get(), 0);
    EXPECT_EQ(doc_title(plain.get()), nullptr);
    EXPECT_EQ(doc_matter_title(plain.get()), nullptr);
    // Read with flags 0 just like the document above, so the flag given to doc_compile alone makes
    // the difference.
    DocumentPtr with(doc_read_string(both, static_cast<int>(std::strlen(both)), 0));
    doc_compile(with.get(), FRONT_MATTER);
    // Both results are char pointers, so this checks for the same address and not merely for equal
    // text.
    EXPECT_EQ(doc_title(with.get()), doc_matter_title(with.get()));
}

// Compares two dumps with each other instead of with a written tree. The text brings in a list, a
// quote and a definition list, so a stray effect of bits 28 to 31 on any of these would show.
TEST(Compile, HighFlagBitsChangeNothing) {
    const std::string text = "* a\n\n> b\n\n=T=\n    d\n";
    EXPECT_EQ(compile_dump(text, 0xF0000000u), compile_dump(text, 0));
}

} // namespace
} // namespace varnel
