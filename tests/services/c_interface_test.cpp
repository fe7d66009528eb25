// The C interface (varnel.h): each wrapper reaches the operation it names,
// hooks installed through C are called and released, and the failure values
// are the documented ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "services/services.hpp"
#include "stream_capture.hpp"
#include "varnel/varnel.h"

namespace varnel {
namespace {

using testing::StreamCapture;

// Much of the checking is by comparison: the same Markdown goes through the C wrappers and the C++
// functions, and the two texts must match, so whole pages need not be spelled out. The remaining
// tests use small inputs with exact strings, lengths and call counts. A document is read, given
// its hooks or prefix, compiled, rendered and then released, and rendered text is used before the
// release. The shared sample mixes a title block, heading, link, footnote, list and table, so that
// different flags have something to act on.
const std::string sample = "% A *title*\n% Someone\n% Today\n\n"
                           "# Head\n\nSome *text* with a [link](/x \"t\"), a footnote[^1] and `code`.\n\n"
                           "* one\n* two\n\n| a | b |\n|---|--:|\n| 1 | 2 |\n\n[^1]: Note.\n";

// Runs one document through its whole life and copies the rendered text by its returned length
// before the release. The html pointer is not freed separately, unlike the buffers from
// varnel_page_collect_styles and varnel_line_html_string further down. The checks are EXPECT
// because ASSERT cannot be used in a function that returns a value.
std::string c_body(const std::string& markdown, varnel_flags flags) {
    varnel_document* doc = varnel_read_string(markdown.data(), static_cast<int>(markdown.size()), 0);
    EXPECT_NE(doc, nullptr);
    EXPECT_EQ(varnel_compile(doc, flags), 1);
    char* html = nullptr;
    int n = varnel_generate_html(doc, &html);
    std::string body = n >= 0 ? std::string(html, static_cast<std::size_t>(n)) : "<failed>";
    varnel_release(doc);
    return body;
}

// The C++ counterpart of c_body. The returned string is built before DocumentPtr goes out of
// scope, so the text is still there to copy.
std::string cxx_body(const std::string& markdown, FlagWord flags) {
    DocumentPtr doc(doc_read_string(markdown.data(), static_cast<int>(markdown.size()), 0));
    doc_compile(doc.get(), flags);
    char* html = nullptr;
    int n = doc_generate_html(doc.get(), &html);
    return n >= 0 ? std::string(html, static_cast<std::size_t>(n)) : "<failed>";
}

TEST(CInterface, ConvertsLikeTheCxxInterface) {
    // The flag words run from none, through additions and strict mode, to a pair that drops links
    // and escapes the output.
    for (varnel_flags flags :
         {0u, VARNEL_FOOTNOTE | VARNEL_TOC, VARNEL_STRICT, VARNEL_NO_LINKS | VARNEL_CDATA}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(c_body(sample, flags), cxx_body(sample, flags));
    }
}

TEST(CInterface, FrontMatterAndFences) {
    const std::string text = "---\ntitle: 'x & y'\n---\n```sh\nls\n```\n";
    varnel_document* doc = varnel_read_string(text.data(), static_cast<int>(text.size()), 0);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(varnel_compile(doc, VARNEL_FRONT_MATTER | VARNEL_FENCED_CODE), 1);
    EXPECT_STREQ(varnel_title(doc), "x & y");
    // This compares addresses, not characters: with a front matter title, both calls must return
    // the very same string.
    EXPECT_EQ(varnel_matter_title(doc), varnel_title(doc));
    char* html = nullptr;
    ASSERT_GT(varnel_generate_html(doc, &html), 0);
    // The fence's "sh" becomes the class "language-sh", and nothing of the front matter reaches
    // the body.
    EXPECT_STREQ(html, "<pre><code class=\"language-sh\">ls\n</code></pre>");
    varnel_release(doc);
    EXPECT_EQ(varnel_matter_title(nullptr), nullptr);
}

TEST(CInterface, TitleBlockAndStreams) {
    varnel_document* doc = varnel_read_string(sample.data(), static_cast<int>(sample.size()), 0);
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(varnel_title(doc), "A *title*");
    EXPECT_STREQ(varnel_author(doc), "Someone");
    EXPECT_STREQ(varnel_date(doc), "Today");

    StreamCapture c_out;
    EXPECT_EQ(varnel_convert(doc, c_out.stream(), VARNEL_FOOTNOTE), 0); // releases doc

    Document* cxx = doc_read_string(sample.data(), static_cast<int>(sample.size()), 0);
    StreamCapture cxx_out;
    EXPECT_EQ(doc_convert(cxx, cxx_out.stream(), FOOTNOTE), 0);
    EXPECT_EQ(c_out.text(), cxx_out.text());
}

TEST(CInterface, ReadsStreamsAndWritesPages) {
    // Mode "r" never writes to the buffer, so casting away const is harmless. The stream is closed
    // right after reading, so the document must not need it later.
    std::FILE* source = fmemopen(const_cast<char*>(sample.data()), sample.size(), "r");
    ASSERT_NE(source, nullptr);
    varnel_document* doc = varnel_read_stream(source, 0);
    std::fclose(source);
    ASSERT_NE(doc, nullptr);
    StreamCapture c_page;
    EXPECT_EQ(varnel_page_write_xhtml(doc, VARNEL_FOOTNOTE, c_page.stream()), 0); // releases doc

    Document* cxx = doc_read_string(sample.data(), static_cast<int>(sample.size()), 0);
    StreamCapture cxx_page;
    EXPECT_EQ(page_write_xhtml(cxx, FOOTNOTE, cxx_page.stream()), 0);
    EXPECT_EQ(c_page.text(), cxx_page.text());
}

TEST(CInterface, WritesHtml4PagesAndKeepsTheDocument) {
    const char* styles[] = {"s.css"};
    const char* footers[] = {"<hr>", "end"};
    // The fields are filled by position: one style, an empty list given as null with count 0, then
    // two footers. The C++ parts leave that middle list at its defaults.
    varnel_html4_parts c_parts = {styles, 1, nullptr, 0, footers, 2};
    Html4Parts cxx_parts;
    cxx_parts.styles = styles;
    cxx_parts.style_count = 1;
    cxx_parts.footers = footers;
    cxx_parts.footer_count = 2;

    varnel_document* doc = varnel_read_string(sample.data(), static_cast<int>(sample.size()), 0);
    ASSERT_EQ(varnel_compile(doc, VARNEL_FOOTNOTE), 1);
    DocumentPtr cxx(doc_read_string(sample.data(), static_cast<int>(sample.size()), 0));
    ASSERT_EQ(doc_compile(cxx.get(), FOOTNOTE), 1);
    StreamCapture c_page, cxx_page, bare, cxx_bare;
    EXPECT_EQ(varnel_page_write_html4(doc, &c_parts, c_page.stream()), 0);
    EXPECT_EQ(page_write_html4(cxx.get(), cxx_parts, cxx_page.stream()), 0);
    EXPECT_EQ(c_page.text(), cxx_page.text());
    // The second write from the same document shows that the first one kept it. Null parts must
    // give the same page as default-constructed C++ parts.
    EXPECT_EQ(varnel_page_write_html4(doc, nullptr, bare.stream()), 0); // not released
    EXPECT_EQ(page_write_html4(cxx.get(), {}, cxx_bare.stream()), 0);
    EXPECT_EQ(bare.text(), cxx_bare.text());
    varnel_release(doc);
}

// The hooks reach these counters through the data pointer, so the log must outlive the document
// that holds it.
struct HookLog {
    int url_calls = 0;
    int attribute_calls = 0;
    int freed = 0;
};

// Allocates with malloc because free_hook hands the text to free.
char* copy_of(const char* text) {
    char* s = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    std::strcpy(s, text);
    return s;
}

char* url_hook(const char* text, int size, void* data) {
    static_cast<HookLog*>(data)->url_calls++;
    return copy_of(("https://base.example/" + std::string(text, static_cast<std::size_t>(size))).c_str());
}

char* attribute_hook(const char*, int, void* data) {
    static_cast<HookLog*>(data)->attribute_calls++;
    return copy_of("rel=\"nofollow\"");
}

void free_hook(char* text, void* data) {
    static_cast<HookLog*>(data)->freed++;
    std::free(text);
}

TEST(CInterface, HooksAreCalledAndTheirTextsReleased) {
    const std::string markdown = "[a](x.html) and [b](class:c)\n";
    HookLog log;
    varnel_document* doc = varnel_read_string(markdown.data(), static_cast<int>(markdown.size()), 0);
    varnel_set_hook_data(doc, &log);
    varnel_set_url_hook(doc, url_hook);
    varnel_set_attribute_hook(doc, attribute_hook);
    varnel_set_free_hook(doc, free_hook);
    ASSERT_EQ(varnel_compile(doc, 0), 1);
    char* html = nullptr;
    ASSERT_GT(varnel_generate_html(doc, &html), 0);
    EXPECT_EQ(std::string(html), "<p><a href=\"https://base.example/x.html\" rel=\"nofollow\">a</a> and "
                                 "<span class=\"c\" rel=\"nofollow\">b</span></p>");
    varnel_release(doc);
    // The counts are read after the release, so texts freed only then are included. "x.html" asks
    // for an address and attributes, "class:c" for attributes only: 1 + 2 = 3 texts to free.
    EXPECT_EQ(log.url_calls, 1); // not for the pseudo-protocol
    EXPECT_EQ(log.attribute_calls, 2);
    EXPECT_EQ(log.freed, 3);
}

TEST(CInterface, FootnotePrefix) {
    const std::string markdown = "x[^n]\n\n[^n]: y\n";
    varnel_document* doc = varnel_read_string(markdown.data(), static_cast<int>(markdown.size()), 0);
    varnel_set_note_prefix(doc, "note");
    varnel_compile(doc, VARNEL_FOOTNOTE);
    char* html = nullptr;
    ASSERT_GT(varnel_generate_html(doc, &html), 0);
    // The prefix replaces the start of the id: "note" followed by "ref:1". It is set before
    // compiling.
    EXPECT_NE(std::strstr(html, "id=\"noteref:1\""), nullptr) << html;
    varnel_release(doc);
}

// Compiling reports failure as 0, while the rendering and writing calls give -1 and the text
// getters null. The address in `p` must survive, which shows that the output argument is not
// written on failure. The setters return nothing, so the check there is that they accept null. All
// the writers share `out`, so the last line covers them together.
TEST(CInterface, NullDocumentsGiveTheFailureValues) {
    char* untouched = const_cast<char*>("untouched");
    char* p = untouched;
    StreamCapture out;
    EXPECT_EQ(varnel_compile(nullptr, 0), 0);
    EXPECT_EQ(varnel_generate_html(nullptr, &p), -1);
    EXPECT_EQ(p, untouched);
    EXPECT_EQ(varnel_write_html(nullptr, out.stream()), -1);
    EXPECT_EQ(varnel_convert(nullptr, out.stream(), 0), -1);
    EXPECT_EQ(varnel_page_write_xhtml(nullptr, 0, out.stream()), -1);
    EXPECT_EQ(varnel_page_write_html4(nullptr, nullptr, out.stream()), -1);
    EXPECT_EQ(varnel_page_write_styles(nullptr, out.stream()), -1);
    EXPECT_EQ(varnel_page_collect_styles(nullptr, &p), -1);
    EXPECT_EQ(p, untouched);
    EXPECT_EQ(varnel_title(nullptr), nullptr);
    EXPECT_EQ(varnel_author(nullptr), nullptr);
    EXPECT_EQ(varnel_date(nullptr), nullptr);
    varnel_set_url_hook(nullptr, url_hook);
    varnel_set_attribute_hook(nullptr, url_hook);
    varnel_set_free_hook(nullptr, free_hook);
    varnel_set_hook_data(nullptr, nullptr);
    varnel_set_note_prefix(nullptr, "x");
    varnel_flags_write_document(out.stream(), nullptr, 0);
    varnel_release(nullptr);
    EXPECT_EQ(out.text(), "");
}

TEST(CInterface, UncompiledDocuments) {
    // The length covers the whole literal: 8 + 4 + 9 = 21 bytes. After compiling, the collected
    // styles have the same 21 bytes, as the block comes back unchanged.
    varnel_document* doc = varnel_read_string("<style>\np{}\n</style>\n", 21, 0);
    char* p = nullptr;
    StreamCapture out;
    EXPECT_EQ(varnel_generate_html(doc, &p), -1);
    EXPECT_EQ(varnel_page_collect_styles(doc, &p), -1);
    varnel_flags_write_document(out.stream(), doc, 0);
    EXPECT_EQ(out.text(), "") << "no flags to list before compiling";

    varnel_compile(doc, VARNEL_TOC);
    EXPECT_EQ(varnel_page_collect_styles(doc, &p), 21);
    EXPECT_STREQ(p, "<style>\np{}\n</style>\n");
    // Collected styles belong to the caller, who frees them.
    std::free(p);
    varnel_flags_write_document(out.stream(), doc, 1);
    StreamCapture expected;
    flags_write_list(expected.stream(), TOC, 1);
    EXPECT_EQ(out.text(), expected.text());
    varnel_release(doc);
}

TEST(CInterface, LineRendering) {
    char* html = const_cast<char*>("garbage");
    // The length leaves out the terminator: 4 for the opening tag, 2 for the text and 5 for the
    // closing tag make 11.
    EXPECT_EQ(varnel_line_html_string("*hi*", 4, &html, 0), 11);
    EXPECT_STREQ(html, "<em>hi</em>");
    std::free(html);
    // On empty input the pointer is overwritten with null, unlike varnel_generate_html on a null
    // document, which leaves it alone. The garbage start value makes that visible.
    html = const_cast<char*>("garbage");
    EXPECT_EQ(varnel_line_html_string("", 0, &html, 0), -1);
    EXPECT_EQ(html, nullptr);

    StreamCapture out;
    // The flag escapes the finished HTML once more, so "&" becomes "&amp;" and then "&amp;amp;",
    // and the tags turn into text.
    EXPECT_EQ(varnel_line_write_html("a & *b*", 7, out.stream(), VARNEL_CDATA), 0);
    EXPECT_EQ(out.text(), "a &amp;amp; &lt;em&gt;b&lt;/em&gt;");

    std::string label;
    // Characters arrive one at a time through the callback, with the string passed as its
    // argument. "1. Intro" starts with a digit, so an "L" goes in front, and the space becomes a
    // second dot.
    EXPECT_EQ(varnel_line_emit_chars(
                  "1. Intro", 8,
                  [](int ch, void* arg) { static_cast<std::string*>(arg)->push_back(static_cast<char>(ch)); },
                  &label, 1),
              0);
    EXPECT_EQ(label, "L1..Intro");
}

TEST(CInterface, XmlEscapingAndVersion) {
    char* copy = nullptr;
    // "<" grows to four characters, so the length is 1 + 4 + 1 = 6. The copy is read by that
    // length.
    ASSERT_EQ(varnel_xml_escape_copy("a<b", 3, &copy), 6);
    EXPECT_EQ(std::string(copy, 6), "a&lt;b");
    std::free(copy);
    StreamCapture out;
    EXPECT_EQ(varnel_xml_write_escaped("'\"", 2, out.stream()), 0);
    EXPECT_EQ(out.text(), "&apos;&quot;");

    EXPECT_STREQ(varnel_version(), library_version);
    // Comparing one character past the number includes the space, so a longer number with the same
    // beginning does not match.
    EXPECT_EQ(std::strncmp(varnel_version(), VARNEL_VERSION " ", std::strlen(VARNEL_VERSION) + 1), 0);
}

// The tag calls take no document, so added tags are shared by later conversions. The order is
// define, sort, convert, clear; clearing keeps the tag from other tests, and the last conversion
// shows that the same text then renders differently.
TEST(CInterface, AddedBlockTags) {
    const std::string markdown = "<ASIDE>\n*raw*\n</ASIDE>\n";
    EXPECT_EQ(varnel_tag_define("ASIDE", 0), 0);
    varnel_tag_sort_extra();
    std::string with_tag = c_body(markdown, 0);
    varnel_tag_clear_extra();
    EXPECT_EQ(with_tag, "<ASIDE>\n*raw*\n</ASIDE>\n");
    EXPECT_NE(c_body(markdown, 0), with_tag);
}

} // namespace
} // namespace varnel
