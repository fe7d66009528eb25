// Line rendering: to a string, to a stream (with CDATA), byte by byte with
// anchor shaping, and appended to a buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/core.hpp"
#include "html/html.hpp"

namespace varnel {
namespace {

// Points html at an invalid address first, so a failing call has to null it itself; the two
// placeholder results tell whether it did. On success r counts the bytes without the terminator,
// and the string is the caller's to free.
std::string html_string(const std::string& text, FlagWord flags = 0, int* n = nullptr) {
    char* html = reinterpret_cast<char*>(0x1);
    int r = line_html_string(text.data(), static_cast<int>(text.size()), &html, flags);
    if (n)
        *n = r;
    if (r < 0)
        return html ? "<not null>" : "<null>";
    std::string s(html, static_cast<size_t>(r));
    EXPECT_EQ(html[r], '\0');
    std::free(html);
    return s;
}

std::string line_written(const std::string& text, FlagWord flags) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    // With open_memstream, buffer and size hold their final values only after a flush or close, so
    // the stream is closed before they are read.
    EXPECT_EQ(line_write_html(text.data(), static_cast<int>(text.size()), out, flags), 0);
    std::fclose(out);
    std::string s(buffer, size);
    std::free(buffer);
    return s;
}

// Callback for line_emit_chars; arg must point to the std::string that gathers the bytes.
void collect(int ch, void* arg) { static_cast<std::string*>(arg)->push_back(static_cast<char>(ch)); }

std::string emitted(const std::string& text, int label) {
    std::string out;
    line_emit_chars(text.data(), static_cast<int>(text.size()), collect, &out, label);
    return out;
}

TEST(LineHtmlString, RendersIntoACallerOwnedString) {
    int n = 0;
    EXPECT_EQ(html_string("*hi*", 0, &n), "<em>hi</em>");
    // 4 bytes for the opening tag, 2 for the text and 5 for the closing tag make 11.
    EXPECT_EQ(n, 11);
    EXPECT_EQ(html_string("", 0, &n), "<null>");
    EXPECT_EQ(n, -1);
}

TEST(LineHtmlString, FlagsApplyAndTopBitsAreIgnored) {
    // Only the opening bracket is escaped; the closing one stays as it is.
    EXPECT_EQ(html_string("<b>x</b>", NO_HTML), "&lt;b>x&lt;/b>");
    // The input holds a tag, a dash and a link, so a stray effect of the top four bits could show
    // in any of them.
    EXPECT_EQ(html_string("<b>x</b> -- [a](/u)", 0xF0000000u | NO_HTML | NO_PANTS),
              html_string("<b>x</b> -- [a](/u)", NO_HTML | NO_PANTS));
}

TEST(LineHtmlString, NoDocumentReferences) { EXPECT_EQ(html_string("[a] and [a][b]"), "[a] and [a][b]"); }

TEST(LineWriteHtml, WritesWithoutNewlineEscapedUnderCdata) {
    EXPECT_EQ(line_written("a < b", 0), "a &lt; b");
    // CDATA escapes the finished rendering once more: the bracket becomes an entity, then that
    // entity's ampersand is escaped too.
    EXPECT_EQ(line_written("a < b", CDATA), "a &amp;lt; b");
    EXPECT_EQ(line_written("*x*", CDATA), "&lt;em&gt;x&lt;/em&gt;");
    EXPECT_EQ(line_written("", CDATA), "");
}

TEST(LineEmitChars, LabelShaping) {
    struct Row {
        const char* text;
        const char* label;
    };
    const Row rows[] = {
        {"Hello World", "Hello.World"},
        {"1. Intro", "L1..Intro"},
        {"", ""},
        {"a-b_c:d.e", "a-b_c:d.e"},
        {"[a](/u) & b", "a..amp..b"},    // link text only; the entity's bytes are shaped one by one
        {"\xc3\xa9t\xc3\xa9", "L..t.."}, // bytes above 0x7F are no letters
        {"-- x", "L--.x"},               // no typography under TEXT_ONLY
    };
    // A non-empty label that does not start with a letter gets an L in front, and other bytes
    // outside the kept set turn into dots.
    for (const Row& row : rows)
        EXPECT_EQ(emitted(row.text, 1), row.label) << row.text;
}

TEST(LineEmitChars, WithoutLabelPassesTheTextOnlyRendering) {
    // Emphasis tags pass through, while a link leaves its text and an image its alt text.
    EXPECT_EQ(emitted("*x* [a](/u) ![i](/p.png)", 0), "<em>x</em> a i");
    EXPECT_EQ(emitted("", 0), "");
}

TEST(BufAppendInline, AppendsRenderingWithoutTerminator) {
    TextBuffer buffer{};
    buf_write(&buffer, "x", 1);
    buf_append_inline(&buffer, "*y* <b>", 7);
    EXPECT_EQ(std::string(buffer.text, static_cast<size_t>(buffer.size)), "x<em>y</em> <b>");
    buf_append_inline(&buffer, "", 0);
    // 1 + 11 + 3 bytes: the x, the emphasis, then the space and tag less one; the total stays at
    // 15 after an empty append.
    EXPECT_EQ(buffer.size, 15);
    buf_release(&buffer);

    // The released buffer is used again without being set up anew, and starts out empty.
    buf_append_inline_flags(&buffer, "<b>", 3, NO_HTML, nullptr);
    EXPECT_EQ(std::string(buffer.text, static_cast<size_t>(buffer.size)), "&lt;b>");
    buf_release(&buffer);
}

} // namespace
} // namespace varnel
