// The library as a caller sees it: only the installed headers, varnel.hpp
// and varnel.h, and only what they promise (the lifecycle, who owns which
// text, the hooks, the failure values, the two interfaces agreeing).  This
// program is built without the library's own source folders on its include
// path, so the internals may move freely as long as it passes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <varnel/varnel.h>
#include <varnel/varnel.hpp>
#include <varnel/version.h>

namespace {

// Collects what an operation writes to a stream.
class Captured {
  public:
    // The temporary file is open for both writing and reading, which lets text() read back what
    // was written through stream(). The C library deletes it once the destructor closes it.
    Captured() : file_(std::tmpfile()) {}
    ~Captured() {
        if (file_)
            std::fclose(file_);
    }
    // Copying is off because two objects holding the same stream would each close it.
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    std::FILE* stream() const { return file_; }
    // Flushes, rewinds, then reads to end of file in chunks, so the result holds the whole file
    // and not just the latest write. Though const, it moves the stream's position, leaving it at
    // the end.
    std::string text() const {
        std::fflush(file_);
        std::string out;
        std::rewind(file_);
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0)
            out.append(chunk, n);
        return out;
    }

  private:
    std::FILE* file_;
};

// The returned pointer owns the document and releases it on leaving scope. These flags act at
// reading time only; what doc_compile gets is passed separately. The length goes in explicitly, so
// the text needs no terminator.
varnel::DocumentPtr read(const std::string& markdown, varnel::FlagWord flags = 0) {
    return varnel::DocumentPtr(
        varnel::doc_read_string(markdown.data(), static_cast<int>(markdown.size()), flags));
}

// Runs the whole read, compile and generate sequence on a fresh document. The generated text is
// not freed here, unlike the copies other calls hand to the caller, and it is copied into the
// result before doc is released at return. A negative length gives "<failed>", which shows up as a
// plain mismatch in the calling test.
std::string body(const std::string& markdown, varnel::FlagWord flags) {
    varnel::DocumentPtr doc = read(markdown);
    EXPECT_EQ(varnel::doc_compile(doc.get(), flags), 1);
    char* html = nullptr;
    int n = varnel::doc_generate_html(doc.get(), &html);
    return n >= 0 ? std::string(html, static_cast<std::size_t>(n)) : "<failed>";
}

// One row of the table below; flags go to compiling, while reading uses 0.
struct BodyCase {
    const char* markdown;
    varnel::FlagWord flags;
    const char* html;
};

TEST(Api, CompilesAndGeneratesTheBody) {
    // Bodies carry no final newline, except that the footnote list ends with one. NO_HTML turns
    // only the "<" of a tag into an entity and leaves ">" alone, so "<b>" comes out as "&lt;b>".
    const BodyCase cases[] = {
        {"", 0, ""},
        {"Some *text*\n", 0, "<p>Some <em>text</em></p>"},
        {"# Head\n\npara\n", 0, "<h1>Head</h1>\n\n<p>para</p>"},
        {"# Head\n", varnel::TOC, "<a name=\"Head\"></a>\n<h1>Head</h1>"},
        {"a <b>c</b>\n", varnel::NO_HTML, "<p>a &lt;b>c&lt;/b></p>"},
        {"x^2\n", 0, "<p>x<sup>2</sup></p>"},
        {"x^2\n", varnel::NO_SUPERSCRIPT, "<p>x^2</p>"},
        {"a[^1]\n\n[^1]: n\n", varnel::FOOTNOTE,
         "<p>a<sup id=\"fnref:1\"><a href=\"#fn:1\" rel=\"footnote\">1</a></sup></p>\n"
         "<div class=\"footnotes\">\n<hr/>\n<ol>\n<li id=\"fn:1\">\n<p>n<a href=\"#fnref:1\" "
         "rev=\"footnote\">&#8617;</a></p></li>\n</ol>\n</div>\n"},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.markdown);
        EXPECT_EQ(body(c.markdown, c.flags), c.html);
    }
}

TEST(Api, WritingIsTheBodyAndANewline) {
    const std::string markdown = "Some *text*\n\n* a\n* b\n";
    // The zero is spelled FlagWord{0} because a braced list in a range-for needs elements of a
    // single type.
    for (varnel::FlagWord flags : {varnel::FlagWord{0}, varnel::CDATA}) {
        SCOPED_TRACE(flags);
        varnel::DocumentPtr doc = read(markdown);
        varnel::doc_compile(doc.get(), flags);
        Captured written;
        ASSERT_EQ(varnel::doc_write_html(doc.get(), written.stream()), 0);
        char* html = nullptr;
        int n = varnel::doc_generate_html(doc.get(), &html);
        ASSERT_GE(n, 0);
        std::string expected(html, static_cast<std::size_t>(n));
        // CDATA affects writing but not generating: doc_generate_html still returns the unescaped
        // body, so the expected text is escaped here before the comparison. The newline is added
        // after escaping.
        if (flags & varnel::CDATA) {
            char* escaped = nullptr;
            int m = varnel::xml_escape_copy(html, n, &escaped);
            ASSERT_GE(m, 0);
            expected.assign(escaped, static_cast<std::size_t>(m));
            std::free(escaped); // the caller's
        }
        EXPECT_EQ(written.text(), expected + "\n");
    }
}

TEST(Api, ReadingAStreamEqualsReadingAString) {
    // The sample mixes a title block, a tab, a blank line and a last line without a newline,
    // places where reading by stream and by string could differ.
    const std::string markdown = "% T\n% A\n% D\nline one\n\tindented\n\nlast, no newline";
    Captured source;
    std::fwrite(markdown.data(), 1, markdown.size(), source.stream());
    // Writing left the position at the end, so without this the reader would find no input.
    std::rewind(source.stream());
    varnel::DocumentPtr from_stream(varnel::doc_read_stream(source.stream(), 0));
    ASSERT_NE(from_stream, nullptr);
    EXPECT_STREQ(varnel::doc_title(from_stream.get()), "T");
    varnel::doc_compile(from_stream.get(), 0);
    char* html = nullptr;
    int n = varnel::doc_generate_html(from_stream.get(), &html);
    ASSERT_GE(n, 0);
    EXPECT_EQ(std::string(html, static_cast<std::size_t>(n)), body(markdown, 0));
}

TEST(Api, TitleBlock) {
    const std::string markdown = "% The title\n% Someone\n% Today\nbody\n";
    varnel::DocumentPtr doc = read(markdown);
    EXPECT_STREQ(varnel::doc_title(doc.get()), "The title");
    EXPECT_STREQ(varnel::doc_author(doc.get()), "Someone");
    EXPECT_STREQ(varnel::doc_date(doc.get()), "Today");
    // The three title lines are taken out of the text, so only the fourth reaches the body.
    EXPECT_EQ(body(markdown, 0), "<p>body</p>");

    // NO_HEADER has to be given when reading, since the title fields are already filled in before
    // any compile.
    varnel::DocumentPtr plain = read(markdown, varnel::NO_HEADER);
    EXPECT_EQ(varnel::doc_title(plain.get()), nullptr);
    EXPECT_EQ(varnel::doc_author(plain.get()), nullptr);
    EXPECT_EQ(varnel::doc_date(plain.get()), nullptr);
}

TEST(Api, CompilingTwiceKeepsTheFirstFlags) {
    varnel::DocumentPtr doc = read("a <b>c</b>\n");
    EXPECT_EQ(varnel::doc_compile(doc.get(), varnel::NO_HTML), 1);
    // The second call reports success but does not compile again. Had its 0 replaced NO_HTML, the
    // "<b>" below would come out as a tag.
    EXPECT_EQ(varnel::doc_compile(doc.get(), 0), 1);
    char* html = nullptr;
    int n = varnel::doc_generate_html(doc.get(), &html);
    EXPECT_EQ(std::string(html, static_cast<std::size_t>(n)), "<p>a &lt;b>c&lt;/b></p>");
}

TEST(Api, FailureValues) {
    EXPECT_EQ(varnel::doc_compile(nullptr, 0), 0);
    EXPECT_EQ(varnel::doc_read_stream(nullptr, 0), nullptr);
    EXPECT_EQ(varnel::doc_title(nullptr), nullptr);
    EXPECT_EQ(varnel::doc_generate_html(nullptr, nullptr), -1);
    // There is no result to check; the test passes this point if the call returns.
    varnel::doc_release(nullptr); // nothing to do

    // Reading alone is not enough: generating and writing both report -1 until doc_compile has
    // run, and the failed write leaves the stream empty.
    varnel::DocumentPtr uncompiled = read("text\n");
    char* html = nullptr;
    EXPECT_EQ(varnel::doc_generate_html(uncompiled.get(), &html), -1);
    Captured out;
    EXPECT_EQ(varnel::doc_write_html(uncompiled.get(), out.stream()), -1);
    EXPECT_EQ(out.text(), "");
}

TEST(Api, ConvertWritesAndReleases) {
    const std::string markdown = "Some *text*\n";
    Captured out;
    EXPECT_EQ(
        varnel::doc_convert(varnel::doc_read_string(markdown.data(), static_cast<int>(markdown.size()), 0),
                            out.stream(), 0),
        0);
    EXPECT_EQ(out.text(), body(markdown, 0) + "\n");
}

TEST(Api, LineRenderingBelongsToTheCaller) {
    struct LineCase {
        const char* markdown;
        varnel::FlagWord flags;
        const char* html;
    };
    const LineCase cases[] = {
        {"*x* and `y`", 0, "<em>x</em> and <code>y</code>"},
        {"[a](/b)", 0, "<a href=\"/b\">a</a>"},
        {"[a](/b)", varnel::NO_LINKS, "[a](/b)"},
    };
    // A line is rendered without a surrounding paragraph, and line_write_html adds no newline,
    // unlike doc_write_html. Both forms must therefore give exactly the same text.
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.markdown);
        const int size = static_cast<int>(std::strlen(c.markdown));
        char* html = nullptr;
        int n = varnel::line_html_string(c.markdown, size, &html, c.flags);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(html, static_cast<std::size_t>(n)), c.html);
        std::free(html); // the caller's
        Captured out;
        EXPECT_EQ(varnel::line_write_html(c.markdown, size, out.stream(), c.flags), 0);
        EXPECT_EQ(out.text(), c.html);
    }
}

TEST(Api, XmlEscaping) {
    const std::string text = "<a href=\"x\">&amp;</a>";
    char* copy = nullptr;
    int n = varnel::xml_escape_copy(text.data(), static_cast<int>(text.size()), &copy);
    ASSERT_GE(n, 0);
    const std::string escaped(copy, static_cast<std::size_t>(n));
    std::free(copy); // the caller's
    // An entity already in the input is not recognised as one: its ampersand is escaped again, so
    // "&amp;" becomes "&amp;amp;". Unlike NO_HTML in a body, this escapes ">" and quotes too.
    EXPECT_EQ(escaped, "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;");
    Captured out;
    varnel::xml_write_escaped(text.data(), static_cast<int>(text.size()), out.stream());
    EXPECT_EQ(out.text(), escaped);
}

// Hooks: a base URL for relative links, an attribute on every link, and
// every returned text handed back to the free hook.
struct HookLog {
    std::string base;
    std::vector<std::string> targets;
    int freed = 0;
};

char* absolute(const char* target, int size, void* data) {
    auto* log = static_cast<HookLog*>(data);
    log->targets.emplace_back(target, static_cast<std::size_t>(size));
    // The size test comes first so that an empty target is never indexed; such a target yields the
    // base alone.
    if (size > 0 && target[0] == '/')
        return nullptr; // left as written
    std::string url = log->base + std::string(target, static_cast<std::size_t>(size));
    char* copy = static_cast<char*>(std::malloc(url.size() + 1));
    std::memcpy(copy, url.c_str(), url.size() + 1);
    return copy;
}

char* attribute(const char*, int, void*) {
    // sizeof a literal counts its terminator, so this is 8 bytes for 7 characters. The text has no
    // leading space; the one seen in the output before rel is added by the library.
    char* text = static_cast<char*>(std::malloc(sizeof "rel=\"x\""));
    std::strcpy(text, "rel=\"x\"");
    return text;
}

void release(char* text, void* data) {
    ++static_cast<HookLog*>(data)->freed;
    std::free(text);
}

TEST(Api, LinkHooks) {
    // Declared before doc so that it is destroyed after it, since the document holds a pointer to
    // it as hook data.
    HookLog log{"https://example.org/", {}, 0};
    varnel::DocumentPtr doc = read("[a](page.html) [b](/root)\n");
    varnel::doc_set_hook_data(doc.get(), &log);
    varnel::doc_set_url_hook(doc.get(), absolute);
    varnel::doc_set_attribute_hook(doc.get(), attribute);
    varnel::doc_set_free_hook(doc.get(), release);
    varnel::doc_compile(doc.get(), 0);
    char* html = nullptr;
    int n = varnel::doc_generate_html(doc.get(), &html);
    EXPECT_EQ(
        std::string(html, static_cast<std::size_t>(n)),
        "<p><a href=\"https://example.org/page.html\" rel=\"x\">a</a> <a href=\"/root\" rel=\"x\">b</a></p>");
    EXPECT_EQ(log.targets, (std::vector<std::string>{"page.html", "/root"}));
    // The null returned for "/root" is not handed to the free hook; otherwise the count would be
    // 4. The count is taken while the document is still alive, so the texts have been given back
    // by the end of generating.
    EXPECT_EQ(log.freed, 3); // one URL, two attributes
}

TEST(Api, NotePrefix) {
    varnel::DocumentPtr doc = read("a[^1]\n\n[^1]: n\n");
    // The prefix replaces the default "fn" in note links, so "#fn:1" becomes "#nb:1". The second
    // check below makes sure no default link remains.
    varnel::doc_set_note_prefix(doc.get(), "nb");
    varnel::doc_compile(doc.get(), varnel::FOOTNOTE);
    char* html = nullptr;
    int n = varnel::doc_generate_html(doc.get(), &html);
    const std::string out(html, static_cast<std::size_t>(n));
    EXPECT_NE(out.find("href=\"#nb:1\""), std::string::npos) << out;
    EXPECT_EQ(out.find("#fn:"), std::string::npos) << out;
}

TEST(Api, SeededOutputIsReproducible) {
    const std::string markdown = "<someone@example.org>\n";
    std::vector<std::string> bodies;
    // Bodies 0 and 1 share seed 1 and must match; body 2 uses seed 2 and must differ, which shows
    // the seed really drives the mangling.
    for (std::uint64_t seed : {1u, 1u, 2u}) {
        varnel::DocumentPtr doc = read(markdown);
        varnel::doc_set_seed(doc.get(), seed);
        varnel::doc_compile(doc.get(), 0);
        char* html = nullptr;
        int n = varnel::doc_generate_html(doc.get(), &html);
        bodies.emplace_back(html, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(bodies[0], bodies[1]);
    EXPECT_NE(bodies[0], bodies[2]);
    EXPECT_EQ(bodies[0].find("someone@"), std::string::npos) << "the address is mangled";
}

TEST(Api, PagesAndStyleBlocks) {
    const std::string markdown = "% Page\n% A\n% D\n<style>p { x: y; }</style>\n\ntext\n";
    varnel::DocumentPtr doc = read(markdown);
    varnel::doc_compile(doc.get(), 0);
    char* styles = nullptr;
    int n = varnel::page_collect_styles(doc.get(), &styles);
    ASSERT_GT(n, 0);
    const std::string collected(styles, static_cast<std::size_t>(n));
    std::free(styles); // the caller's
    EXPECT_NE(collected.find("p { x: y; }"), std::string::npos) << collected;
    Captured written;
    varnel::page_write_styles(doc.get(), written.stream());
    EXPECT_EQ(written.text(), collected);

    Captured page;
    EXPECT_EQ(
        varnel::page_write_xhtml(
            varnel::doc_read_string(markdown.data(), static_cast<int>(markdown.size()), 0), 0, page.stream()),
        0); // releases the document
    const std::string xhtml = page.text();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(xhtml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << xhtml;
    EXPECT_NE(xhtml.find("<title>Page</title>"), std::string::npos) << xhtml;
    EXPECT_NE(xhtml.find("<p>text</p>"), std::string::npos) << xhtml;
}

TEST(Api, AddedBlockTags) {
    const std::string markdown = "<video>\nclip\n</video>\n";
    EXPECT_EQ(body(markdown, 0), "<p><video>\nclip\n</video></p>");
    // Added tags belong to the library and not to one document, so they affect each later body()
    // call. The upper-case name matches the lower-case tag in the text.
    varnel::tag_define("VIDEO", 0); // the name is borrowed
    varnel::tag_sort_extra();
    EXPECT_EQ(body(markdown, 0), "<video>\nclip\n</video>\n"); // an HTML block, as written
    // Puts the tag set back for tests that run later in the same process. The checks above are
    // EXPECT, not ASSERT, so a mismatch does not skip this call.
    varnel::tag_clear_extra();
    EXPECT_EQ(body(markdown, 0), "<p><video>\nclip\n</video></p>");
}

TEST(Api, FlagKeywords) {
    varnel::FlagWord flags = 0;
    EXPECT_EQ(varnel::opt_apply_list("toc,nohtml", &flags), 1);
    EXPECT_EQ(flags, varnel::TOC | varnel::NO_HTML);
    // Keywords apply from left to right: "-toc" clears TOC, "bogus" ends the run with 0, and
    // "footnote" is never reached. Changes made before the unknown word are kept.
    EXPECT_EQ(varnel::opt_apply_list("-toc,bogus,footnote", &flags), 0);
    EXPECT_EQ(flags, varnel::NO_HTML); // stopped at the unknown keyword
    EXPECT_EQ(varnel::opt_read_number("0x1000"), varnel::TOC);
    Captured list;
    varnel::flags_write_list(list.stream(), varnel::TOC, 0);
    EXPECT_NE(list.text().find("TOC"), std::string::npos);
}

TEST(Api, Version) {
    // The two literals are joined by the compiler, so VARNEL_VERSION has to be a string literal
    // macro.
    EXPECT_EQ(std::string(varnel::library_version), VARNEL_VERSION " DL=VARNEL");
    EXPECT_STREQ(varnel_version(), varnel::library_version);
}

TEST(Api, TheCInterfaceAgrees) {
    const std::string markdown =
        "% T\n% A\n% D\n# Head\n\nSome *text*[^1].\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
        "[^1]: Note.\n";
    for (varnel_flags flags : {0u, VARNEL_TOC | VARNEL_FOOTNOTE, VARNEL_STRICT | VARNEL_CDATA}) {
        SCOPED_TRACE(flags);
        varnel_document* doc = varnel_read_string(markdown.data(), static_cast<int>(markdown.size()), 0);
        ASSERT_NE(doc, nullptr);
        EXPECT_STREQ(varnel_title(doc), "T");
        EXPECT_EQ(varnel_compile(doc, flags), 1);
        char* html = nullptr;
        int n = varnel_generate_html(doc, &html);
        ASSERT_GE(n, 0);
        // The same flag word goes to body(), which uses the C++ interface, so this also requires
        // the C constants to have the same bit values as the C++ ones. The text is copied before
        // varnel_release, which must be called by hand here.
        EXPECT_EQ(std::string(html, static_cast<std::size_t>(n)), body(markdown, flags));
        varnel_release(doc);
    }
}

} // namespace
