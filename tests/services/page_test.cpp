// Page assembly: style gathering over hand-built trees, the refusals of
// the style operations, and whole XHTML and HTML 4 pages from compiled
// documents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "services/services.hpp"
#include "stream_capture.hpp"

namespace varnel {
namespace {

using testing::StreamCapture;

// Style gathering is tested on block trees linked by hand through next and children, which
// compiled_with puts into a document marked as compiled, so the parser plays no part. The page
// tests start from Markdown instead and compare the complete output with literal text. Ownership
// differs between the writers: the handle forms empty the handle they are given, while the HTML 4
// form that takes a plain pointer leaves the document with the caller and demands that it was
// compiled before.
Block* make_block(BlockKind kind, const std::vector<std::string>& lines = {}, Block* children = nullptr) {
    // Only kind, children and lines are assigned below, so next and the remaining fields must
    // start out zeroed; a block without lines keeps its empty list head.
    auto* block = static_cast<Block*>(mem_zalloc(sizeof(Block)));
    block->kind = kind;
    block->children = children;
    // Points at the link to fill next, first the block's own head and then the next field of the
    // line just added, so lines keep their order and the first needs no special case.
    SourceLine** tail = &block->lines;
    for (const std::string& text : lines) {
        *tail = line_new(text.data(), static_cast<int>(text.size()));
        tail = &(*tail)->next;
    }
    return block;
}

// Links siblings in vector order and returns the first, or null for an empty vector. Comparing i +
// 1 with the size avoids computing size - 1, which would wrap around when there are no blocks.
Block* chain(std::vector<Block*> blocks) {
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
        blocks[i]->next = blocks[i + 1];
    return blocks.empty() ? nullptr : blocks.front();
}

// A document holding `tree` as if compiled; the style operations read
// nothing else.
DocumentPtr compiled_with(Block* tree) {
    DocumentPtr doc(doc_new());
    doc->tree = tree;
    // Without this mark the style operations refuse the document with -1.
    doc->compiled = 1;
    return doc;
}

// Returns the gathered text and stores the reported length, which does not count the terminator.
// The buffer belongs to the caller, so it is released here with free once copied.
std::string collected(const Document* doc, int* length) {
    char* styles = reinterpret_cast<char*>(1); // must be overwritten
    *length = page_collect_styles(doc, &styles);
    std::string out;
    if (styles) {
        EXPECT_EQ(styles[*length], '\0');
        out.assign(styles, static_cast<std::size_t>(*length));
        std::free(styles);
    }
    return out;
}

TEST(PageStyles, GathersEveryStyleBlockDepthFirstInOrder) {
    // The nested style block stands between two top-level ones in reading order. A walk that
    // finished the top level first would put q{} after z{} and fail.
    Block* quote = make_block(
        BLOCK_QUOTE, {},
        chain({make_block(BLOCK_PARAGRAPH, {"inner"}), make_block(BLOCK_STYLE, {"<style>q{}</style>"})}));
    DocumentPtr doc = compiled_with(chain({
        make_block(BLOCK_STYLE, {"<style>", "  p { margin: 0 }", "</style>"}),
        make_block(BLOCK_PARAGRAPH, {"para"}),
        quote,
        make_block(BLOCK_HTML, {"<div>", "</div>"}),
        make_block(BLOCK_STYLE, {"<style>z{}</style>"}),
    }));
    int length = 0;
    std::string text = collected(doc.get(), &length);
    // Lines are joined by newlines and each block's last line gets one too. The paragraphs and the
    // HTML block contribute nothing.
    const std::string expected =
        "<style>\n  p { margin: 0 }\n</style>\n<style>q{}</style>\n<style>z{}</style>\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(length, static_cast<int>(expected.size()));

    StreamCapture out;
    // The writer returns the same count as the collector, so the two can be checked against each
    // other.
    EXPECT_EQ(page_write_styles(doc.get(), out.stream()), length);
    EXPECT_EQ(out.text(), expected);
}

TEST(PageStyles, DeepNestingIsWalkedWithoutRecursion) {
    Block* inner = make_block(BLOCK_STYLE, {"<style>deep</style>"});
    // Each pass wraps the previous block as the only child of a new quote. At 200000 levels, a
    // walk using one call per level would be likely to exhaust the stack; the style block after
    // the quotes shows that the walk also finds its way back to the top.
    for (int i = 0; i < 200000; ++i)
        inner = make_block(BLOCK_QUOTE, {}, inner);
    DocumentPtr doc = compiled_with(chain({inner, make_block(BLOCK_STYLE, {"<style>top</style>"})}));
    int length = 0;
    EXPECT_EQ(collected(doc.get(), &length), "<style>deep</style>\n<style>top</style>\n");
}

TEST(PageStyles, NothingToGatherGivesZeroAndNoText) {
    const std::vector<Block*> trees = {nullptr, make_block(BLOCK_PARAGRAPH, {"a"}),
                                       make_block(BLOCK_STYLE)}; // a style block with no lines adds nothing
    // The two operations report an empty result differently: collecting returns 0 and sets the
    // pointer to null, writing returns -1 and leaves the stream empty.
    for (Block* tree : trees) {
        DocumentPtr doc = compiled_with(tree);
        char* styles = reinterpret_cast<char*>(1);
        EXPECT_EQ(page_collect_styles(doc.get(), &styles), 0);
        EXPECT_EQ(styles, nullptr);

        StreamCapture out;
        EXPECT_EQ(page_write_styles(doc.get(), out.stream()), -1);
        EXPECT_EQ(out.text(), "");
    }
}

TEST(PageStyles, RefusesMissingOrUncompiledDocuments) {
    DocumentPtr compiled = compiled_with(make_block(BLOCK_STYLE, {"<style></style>"}));
    DocumentPtr fresh(doc_read_string("<style></style>\n", 16, 0));
    ASSERT_TRUE(fresh);
    // A recognisable value that must survive the refusals: a refused call leaves the caller's
    // pointer alone, unlike an empty result, which clears it.
    char* untouched = reinterpret_cast<char*>(1);
    char* marker = untouched;
    EXPECT_EQ(page_collect_styles(nullptr, &marker), -1);
    EXPECT_EQ(page_collect_styles(fresh.get(), &marker), -1);
    EXPECT_EQ(page_collect_styles(compiled.get(), nullptr), -1);
    EXPECT_EQ(marker, untouched);

    StreamCapture out;
    EXPECT_EQ(page_write_styles(nullptr, out.stream()), -1);
    EXPECT_EQ(page_write_styles(fresh.get(), out.stream()), -1);
    EXPECT_EQ(out.text(), "");
    // The refusal must not compile the document as a side effect.
    EXPECT_EQ(fresh->compiled, 0);
}

TEST(PageStyles, ShortWriteIsReported) {
    // On Linux this device opens normally and then fails writes as if the disk were full.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Unbuffered, so the error appears during the write itself; a buffered stream could accept
    // these few bytes and fail only when flushed or closed.
    std::setvbuf(full, nullptr, _IONBF, 0);
    DocumentPtr doc = compiled_with(make_block(BLOCK_STYLE, {"<style></style>"}));
    EXPECT_EQ(page_write_styles(doc.get(), full), -1);
    std::fclose(full);
}

// ---------------------------------------------------------------- whole pages

const std::string page_top = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE html  PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
                             "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
                             "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\n"
                             "<head>\n";

// The document is deliberately not compiled here, so the page writer has to do it with the flags
// it is given.
std::string page_of(const std::string& markdown, FlagWord flags) {
    Document* doc = doc_read_string(markdown.data(), static_cast<int>(markdown.size()), flags);
    StreamCapture out;
    EXPECT_EQ(page_write_xhtml(doc, flags, out.stream()), 0);
    return out.text();
}

TEST(PageXhtml, FixedLinesHaveTheirExactLengths) {
    std::string page = page_of("", 0);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < page.size();) {
        std::size_t end = page.find('\n', at);
        // Each piece keeps its newline, so the expected sizes include it: the XML declaration is
        // 38 characters plus 1, which gives 39.
        lines.push_back(page.substr(at, end + 1 - at));
        at = end + 1;
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 39u);
    EXPECT_EQ(lines[1].size(), 111u);
    EXPECT_EQ(lines[2].size(), 68u);
}

// Rows hold only what varies, and the loop wraps it in the fixed lines. Escaping is separate for
// title and body: NO_HTML escapes the title, while CDATA escapes the body and leaves T& as
// written. A title block with an empty title yields no title element, and NO_STYLE keeps style
// blocks in the body instead of lifting them into the head.
TEST(PageXhtml, Layouts) {
    struct Case {
        const char* what;
        std::string markdown;
        FlagWord flags;
        std::string head; // between "<head>\n" and "</head>\n"
        std::string body; // between "<body>\n" and "</body>\n"
    };
    const Case cases[] = {
        {"empty source", "", 0, "", "\n"},
        {"no title block", "hello\n", 0, "", "<p>hello</p>\n"},
        {"title as written", "% Tom & <b>Jerry</b>\n% me\n% today\nhi\n", 0,
         "<title>Tom & <b>Jerry</b></title>\n", "<p>hi</p>\n"},
        {"title escaped without raw html", "% Tom & <b>\"J\" 'x'</b>\n% me\n% today\nhi\n", NO_HTML,
         "<title>Tom &amp; &lt;b&gt;&quot;J&quot; &apos;x&apos;&lt;/b&gt;</title>\n", "<p>hi</p>\n"},
        {"empty title", "%\n% me\n% today\nhi\n", 0, "", "<p>hi</p>\n"},
        {"styles into the head", "<style>\np { x: 1 }\n</style>\n\npara\n\n<style>b{}</style>\n", 0,
         "<style>\np { x: 1 }\n</style>\n<style>b{}</style>\n", "\n\n<p>para</p>\n\n\n"}, // separators stay
        {"title then styles", "% T\n% A\n% D\n<style>s{}</style>\n", 0,
         "<title>T</title>\n<style>s{}</style>\n", "\n"},
        {"body as character data", "% T&\n% A\n% D\na\n", CDATA, "<title>T&</title>\n",
         "&lt;p&gt;a&lt;/p&gt;\n"},
        {"style kept in the body", "<style>b{}</style>\n", NO_STYLE, "", "<style>b{}</style>\n\n"},
    };
    for (const Case& c : cases) {
        std::string expected = page_top + c.head + "</head>\n<body>\n" + c.body + "</body>\n</html>\n";
        EXPECT_EQ(page_of(c.markdown, c.flags), expected) << c.what;
    }
}

TEST(PageXhtml, EarlierCompileDecidesTheFlagsAndTitleEscaping) {
    const std::string markdown = "% a<b\n% me\n% today\n<style>s{}</style>\n";
    Document* doc = doc_read_string(markdown.data(), static_cast<int>(markdown.size()), 0);
    // This compile settles the outcome. The writer is then passed 0, which on an uncompiled
    // document would leave a<b unescaped and move the style block into the head.
    ASSERT_EQ(doc_compile(doc, NO_HTML), 1);
    StreamCapture out;
    EXPECT_EQ(page_write_xhtml(doc, 0, out.stream()), 0);
    std::string page = out.text();
    // Compiled without raw HTML: no style block reaches the head either.
    EXPECT_EQ(page.substr(0, page.find("<body>\n")), page_top + "<title>a&lt;b</title>\n</head>\n");
}

// The handle form takes the document out of the handle, which is empty
// afterwards; the page is the raw form's.
TEST(PageXhtml, HandleFormConsumesTheHandle) {
    const std::string markdown = "% T\n% A\n% D\n<style>s{}</style>\n\n*x*\n";
    DocumentPtr doc(doc_read_string(markdown.data(), static_cast<int>(markdown.size()), 0));
    StreamCapture out;
    EXPECT_EQ(page_write_xhtml(std::move(doc), FOOTNOTE, out.stream()), 0);
    // Looking at the handle after the move is intended: the writer must really take the document
    // out of it.
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(out.text(), page_of(markdown, FOOTNOTE));

    // An empty handle is refused like a null pointer, with -1 and no output.
    DocumentPtr none;
    StreamCapture nothing;
    EXPECT_EQ(page_write_xhtml(std::move(none), 0, nothing.stream()), -1);
    EXPECT_EQ(nothing.text(), "");
}

TEST(PageXhtml, MissingDocumentWritesNothing) {
    StreamCapture out;
    EXPECT_EQ(page_write_xhtml(nullptr, 0, out.stream()), -1);
    EXPECT_EQ(out.text(), "");
}

// ---------------------------------------------------------------- HTML 4 pages

const std::string html4_top =
    "<!doctype html public \"-//W3C//DTD HTML 4.0 Transitional //EN\">\n<html>\n<head>\n"
    "  <meta name=\"GENERATOR\" content=\"inkpress 2.1.6 DL=VARNEL\">\n"
    "  <meta http-equiv=\"Content-Type\"\n"
    "        content=\"text/html; charset-us-ascii\">";

// Style names, headers and footers are copied unescaped, but the title is converted as inline
// Markdown, so *T* becomes an em element and a bare & becomes a reference. Under NO_HTML the title
// escapes < and leaves > alone, whereas the XHTML title turns both into references. Headers are
// indented by two spaces inside the head; footers follow the body without indent.
TEST(PageHtml4, Layouts) {
    const char* styles[] = {"a.css", "b&<c>.css"};
    const char* headers[] = {"<meta x>", "h2"};
    const char* footers[] = {"<hr>", "f & g"};
    Html4Parts all;
    // The parts refer to these arrays by pointer and count, so the arrays must outlive the calls
    // that use them.
    all.styles = styles;
    all.style_count = 2;
    all.headers = headers;
    all.header_count = 2;
    all.footers = footers;
    all.footer_count = 2;
    const std::string links =
        "  <link rel=\"stylesheet\"\n        type=\"text/css\"\n        href=\"a.css\" />\n"
        "  <link rel=\"stylesheet\"\n        type=\"text/css\"\n        href=\"b&<c>.css\" />\n";
    struct Case {
        const char* what;
        std::string markdown;
        FlagWord flags;
        Html4Parts parts;
        std::string expected; // after the meta lines
    };
    const Case cases[] = {
        {"nothing", "", 0, {}, "</head>\n<body>\n\n</body>\n</html>\n"},
        {"every part, values unescaped", "% *T* & <b>\n% A\n% D\nhi\n", 0, all,
         links + "  <title><em>T</em> &amp; <b></title>\n  <meta x>\n  h2\n</head>\n<body>\n<p>hi</p>\n"
                 "<hr>\nf & g\n</body>\n</html>\n"},
        {"title under the document's flags",
         "% <b>x</b>\n% A\n% D\nhi\n",
         NO_HTML,
         {},
         "  <title>&lt;b>x&lt;/b></title>\n</head>\n<body>\n<p>hi</p>\n</body>\n</html>\n"},
        {"style blocks stay out of the head",
         "<style>s{}</style>\n",
         0,
         {},
         "</head>\n<body>\n\n</body>\n</html>\n"},
    };
    for (const Case& c : cases) {
        DocumentPtr doc(doc_read_string(c.markdown.data(), static_cast<int>(c.markdown.size()), 0));
        // This form of the writer takes no flags, so the row's flags can reach the title only
        // through the compile.
        ASSERT_EQ(doc_compile(doc.get(), c.flags), 1);
        StreamCapture out;
        EXPECT_EQ(page_write_html4(doc.get(), c.parts, out.stream()), 0) << c.what;
        EXPECT_EQ(out.text(), html4_top + c.expected) << c.what;
    }
}

TEST(PageHtml4, KeepsTheDocumentAndRefusesUncompiledOnes) {
    DocumentPtr doc(doc_read_string("*a*\n", 4, 0));
    StreamCapture out;
    EXPECT_EQ(page_write_html4(nullptr, {}, out.stream()), -1);
    // The document exists but has not been compiled, which is refused before anything is written;
    // the same document is then compiled and accepted.
    EXPECT_EQ(page_write_html4(doc.get(), {}, out.stream()), -1);
    EXPECT_EQ(out.text(), "");
    ASSERT_EQ(doc_compile(doc.get(), 0), 1);
    EXPECT_EQ(page_write_html4(doc.get(), {}, out.stream()), 0);
    EXPECT_EQ(page_write_html4(doc.get(), {}, out.stream()), 0); // still ours: written twice
    const std::string page = html4_top + "</head>\n<body>\n<p><em>a</em></p>\n</body>\n</html>\n";
    EXPECT_EQ(out.text(), page + page);
}

// The handle form compiles while it writes and keeps no body: the same
// page as compiling first, for documents whose top-level pass must see the
// whole text (definitions after their use, a style block, notes) and for
// each way the body can be written.
TEST(PageHtml4, HandleFormWritesTheSamePageAndReleases) {
    const char* footers[] = {"<hr>"};
    Html4Parts parts;
    parts.footers = footers;
    parts.footer_count = 1;
    struct Case {
        const char* what;
        std::string markdown;
        FlagWord flags;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"title, reference defined after its use", "% *T*\n% A\n% D\nsee [x] and *y*\n\n[x]: /u \"t\"\n", 0},
        {"style block and lists", "<style>s{}</style>\n\n* a\n* b\n\n1. c\n\n> q\n", 0},
        {"notes", "a[^1] b\n\n[^1]: the note\n", FLAG_FOOTNOTE},
        {"escaped body, anchors", "# H & I\n\n<b>x</b> & y\n", FLAG_CDATA | FLAG_TOC},
    };
    for (const Case& c : cases) {
        // Each row is read twice, giving one document that is compiled and then written, and
        // another that the handle form compiles while writing. The outputs are compared with each
        // other, so a change that alters both alike passes here and has to be caught by the
        // literal pages in Layouts.
        const int size = static_cast<int>(c.markdown.size());
        DocumentPtr first(doc_read_string(c.markdown.data(), size, 0));
        ASSERT_EQ(doc_compile(first.get(), c.flags), 1);
        StreamCapture kept;
        ASSERT_EQ(page_write_html4(first.get(), parts, kept.stream()), 0) << c.what;

        DocumentPtr doc(doc_read_string(c.markdown.data(), size, 0));
        StreamCapture streamed;
        EXPECT_EQ(page_write_html4(std::move(doc), c.flags, parts, streamed.stream()), 0) << c.what;
        EXPECT_EQ(doc.get(), nullptr) << c.what;
        // A reference defined after its use is the telling case: a writer that sent out the
        // paragraph before seeing the definition would differ here.
        EXPECT_EQ(streamed.text(), kept.text()) << c.what;
    }
    StreamCapture out;
    EXPECT_EQ(page_write_html4(DocumentPtr(), 0, parts, out.stream()), -1);
    DocumentPtr doc(doc_read_string("a\n", 2, 0));
    // A null stream is refused with -1, yet the handle is still emptied, so a caller cannot retry
    // with the same document after a failure.
    EXPECT_EQ(page_write_html4(std::move(doc), 0, parts, nullptr), -1);
    EXPECT_EQ(doc.get(), nullptr); // released all the same
    EXPECT_EQ(out.text(), "");
}

} // namespace
} // namespace varnel
