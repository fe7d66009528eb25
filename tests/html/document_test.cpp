// Document output: generating once, writing, one-call conversion, the
// footnote prefix and the link hooks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "html/html.hpp"

namespace varnel {
namespace {

// The text is read with flags 0, so each test gives its flags to doc_compile or doc_convert
// instead. The returned document is owned by the caller, who wraps it in a DocumentPtr, releases
// it, or hands it to doc_convert.
Document* read(const std::string& text) {
    return doc_read_string(text.data(), static_cast<int>(text.size()), 0);
}

// Returns a copy, so the result outlives the document. The generated text itself stays with the
// document and must not be freed here; a later call hands out the same pointer again.
std::string body(Document* doc) {
    char* html = nullptr;
    int n = doc_generate_html(doc, &html);
    return n < 0 ? "<failed>" : std::string(html, static_cast<size_t>(n));
}

// Runs doc_write_html into a memory stream and returns the bytes. The status goes to `result` only
// when the caller asks for it, so a failed write otherwise shows only as missing text.
std::string written(Document* doc, int* result = nullptr) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    int r = doc_write_html(doc, out);
    if (result)
        *result = r;
    // The stream must be closed before `buffer` and `size` are read: open_memstream brings them up
    // to date only on a flush or close. The buffer then belongs to the caller and goes to free.
    std::fclose(out);
    std::string s(buffer, size);
    std::free(buffer);
    return s;
}

TEST(DocumentOutput, NullOrUncompiledGivesMinusOne) {
    // A marker that is never dereferenced. Finding it unchanged below proves that a failing call
    // leaves the output pointer alone instead of setting it to null.
    char* html = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(doc_generate_html(nullptr, &html), -1);
    DocumentPtr doc(read("a\n"));
    EXPECT_EQ(doc_generate_html(doc.get(), &html), -1);
    EXPECT_EQ(html, reinterpret_cast<char*>(0x1));
    int r = 0;
    EXPECT_EQ(written(doc.get(), &r), "");
    EXPECT_EQ(r, -1);
    EXPECT_EQ(doc_convert(nullptr, stdout, 0), -1);
}

TEST(DocumentOutput, GeneratedOnceSameTextEveryCall) {
    DocumentPtr doc(read("a\n\nb\n"));
    ASSERT_EQ(doc_compile(doc.get(), 0), 1);
    char* first = nullptr;
    char* second = nullptr;
    const int n = doc_generate_html(doc.get(), &first);
    // 8 bytes for each paragraph and 2 newlines between them make 18; the terminating zero checked
    // below is not counted.
    ASSERT_EQ(n, 18);
    EXPECT_EQ(std::string(first, 18), "<p>a</p>\n\n<p>b</p>");
    EXPECT_EQ(first[n], '\0');
    EXPECT_EQ(doc_generate_html(doc.get(), &second), n);
    // Both are char pointers, so this compares addresses and not characters: the second call must
    // return the stored text, not an equal copy.
    EXPECT_EQ(first, second);
    // Writing adds one newline that the generated text lacks. Doing it twice shows that writing
    // does not use the text up.
    EXPECT_EQ(written(doc.get()), "<p>a</p>\n\n<p>b</p>\n");
    EXPECT_EQ(written(doc.get()), "<p>a</p>\n\n<p>b</p>\n");
}

// A paragraph is scanned where its lines lie in the input when they lie
// together there; the page is the same as for lines that need a copy (line
// breaks, trailing blanks) or that an input chunk's end cuts apart, which a
// text of a few chunks has at several places.
TEST(DocumentOutput, ParagraphsInPlaceOrCopiedReadAlike) {
    // Each markdown text ends in a blank line, so that neighbouring pieces stay separate
    // paragraphs and the expected page is simply the pieces' HTML joined.
    struct Piece {
        const char* markdown;
        const char* html;
    };
    const Piece pieces[] = {
        {"one *two*\nthree `four` 'five'\nsix...\n\n",
         "<p>one <em>two</em>\nthree <code>four</code> &lsquo;five&rsquo;\nsix&hellip;</p>"},
        {"break  \nhere\n\n", "<p>break<br/>\nhere</p>"},
        {"blank \ntail\t\n\n", "<p>blank\ntail</p>"},
        {"x\n\n", "<p>x</p>"},
    };
    std::string text, expected;
    // One pass over the pieces adds 38 + 14 + 14 + 3 = 69 bytes. Unless the chunk size is a
    // multiple of 69, successive chunk ends therefore fall at different places within the pieces.
    for (int round = 0; text.size() < 3 * INPUT_CHUNK_BYTES; ++round)
        for (const Piece& piece : pieces) {
            text += piece.markdown;
            // The separator goes before every piece but the first, since the generated body has a
            // blank line between paragraphs and no newline at its end.
            if (!expected.empty())
                expected += "\n\n";
            expected += piece.html;
        }
    DocumentPtr doc(read(text));
    ASSERT_EQ(doc_compile(doc.get(), 0), 1);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both very long texts.
    EXPECT_TRUE(body(doc.get()) == expected);
}

// The body is fixed once generated; the blocks it came from are released as
// they are written, except style blocks, which a page head may still want.
TEST(DocumentOutput, GeneratingKeepsOnlyStyleBlocks) {
    Document* doc = read("a\n\n<style>\np {}\n</style>\n\n* b\n\n<div>\nc\n</div>\n\n<style>q {}</style>\n");
    doc_compile(doc, 0);
    // Style blocks contribute no text, yet the separators around them stay: four newlines stand
    // between the paragraph and the list, where two would separate direct neighbours.
    EXPECT_EQ(body(doc), "<p>a</p>\n\n\n\n<ul>\n<li>b</li>\n</ul>\n\n\n<div>\nc\n</div>\n\n\n\n\n");
    int styles = 0;
    // Only the top-level list is walked. The paragraph, list and div must be gone from it after
    // generation, leaving the two style blocks.
    for (Block* b = doc->tree; b; b = b->next) {
        EXPECT_EQ(b->kind, BLOCK_STYLE);
        ++styles;
    }
    EXPECT_EQ(styles, 2);
    char* collected = nullptr;
    // The first block gives 8 + 5 + 9 = 22 bytes and the second 20 with its newline, 42 together.
    // Unlike the body, this text is the caller's to free.
    EXPECT_EQ(page_collect_styles(doc, &collected), 42);
    EXPECT_STREQ(collected, "<style>\np {}\n</style>\n<style>q {}</style>\n");
    std::free(collected);
    // Asking again must give the stored body, because the blocks it was built from no longer
    // exist.
    EXPECT_EQ(body(doc), "<p>a</p>\n\n\n\n<ul>\n<li>b</li>\n</ul>\n\n\n<div>\nc\n</div>\n\n\n\n\n");
    doc_release(doc);
}

// doc_convert hands the body to the stream while it is generated; the bytes
// must be those doc_write_html writes, escaping and footnotes included, over
// a body far larger than one hand-over.
TEST(DocumentOutput, ConvertWritesWhatWriteHtmlWrites) {
    std::string text;
    // The 3000 paragraphs share seven footnotes through i % 7, so nearly all references are
    // repeats of a note already seen, and each paragraph also holds a tag, an ampersand and
    // quotes.
    for (int i = 0; i < 3000; ++i)
        text += "Para *" + std::to_string(i) + "* <b>&</b> \"q\"[^n" + std::to_string(i % 7) + "]\n\n";
    for (int i = 0; i < 7; ++i)
        text += "[^n" + std::to_string(i) + "]: note " + std::to_string(i) + "\n";
    // Zero is spelt as a FlagWord because a braced list in a range-for needs elements of one type.
    for (FlagWord flags : {FlagWord{0}, FOOTNOTE, FOOTNOTE | CDATA, CDATA}) {
        Document* kept = doc_read_string(text.data(), static_cast<int>(text.size()), 0);
        doc_compile(kept, flags);
        std::string expected = written(kept);
        doc_release(kept);

        char* buffer = nullptr;
        size_t size = 0;
        std::FILE* out = open_memstream(&buffer, &size);
        // doc_convert compiles with the given flags and releases the document, so the freshly read
        // one is passed without being kept.
        EXPECT_EQ(doc_convert(doc_read_string(text.data(), static_cast<int>(text.size()), 0), out, flags), 0);
        std::fclose(out);
        // Guards the test itself: with a small body the comparison below could pass without the
        // text being handed over in several parts.
        EXPECT_GT(size, 100000u);
        EXPECT_EQ(std::string(buffer, size), expected) << flags;
        std::free(buffer);
    }
}

// The handle form of doc_convert takes the document out of the handle:
// the handle is empty afterwards, and nothing is released twice (the
// sanitizer build checks) or leaked, whatever the result.
TEST(DocumentOutput, ConvertConsumesTheHandle) {
    const std::string text = "# a\n\n*b*\n";
    for (FlagWord flags : {FlagWord{0}, TOC | CDATA}) {
        std::string expected;
        {
            char* buffer = nullptr;
            size_t size = 0;
            std::FILE* out = open_memstream(&buffer, &size);
            // The raw pointer form supplies the reference text; it releases the document on
            // success, so nothing is kept here either.
            EXPECT_EQ(doc_convert(read(text), out, flags), 0);
            std::fclose(out);
            expected.assign(buffer, size);
            std::free(buffer);
        }
        DocumentPtr doc(read(text));
        char* buffer = nullptr;
        size_t size = 0;
        std::FILE* out = open_memstream(&buffer, &size);
        EXPECT_EQ(doc_convert(std::move(doc), out, flags), 0);
        std::fclose(out);
        // Looking at the handle after the move is intended. std::move alone is only a cast, so the
        // handle is empty only if the call really took the document out of it.
        EXPECT_EQ(doc, nullptr);
        EXPECT_EQ(std::string(buffer, size), expected) << flags;
        std::free(buffer);
    }
    DocumentPtr none;
    EXPECT_EQ(doc_convert(std::move(none), stdout, 0), -1);
    EXPECT_EQ(none, nullptr);
}

// Empty input still succeeds: the length is 0 and the pointer is set to an empty string, not null,
// while writing still adds its newline.
TEST(DocumentOutput, EmptyDocument) {
    DocumentPtr doc(read(""));
    doc_compile(doc.get(), 0);
    char* html = nullptr;
    EXPECT_EQ(doc_generate_html(doc.get(), &html), 0);
    EXPECT_STREQ(html, "");
    EXPECT_EQ(written(doc.get()), "\n");
}

// The first compile uses CDATA, which escapes the tags in the output. The later conversion asks
// for flags 0, so a second compile would show as plain tags instead of the escaped ones expected
// here.
TEST(DocumentOutput, ConvertKeepsAnEarlierCompile) {
    Document* doc = read("a\n\n    x\n");
    doc_compile(doc, CDATA);
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    EXPECT_EQ(doc_convert(doc, out, 0), 0); // releases doc
    std::fclose(out);
    EXPECT_EQ(std::string(buffer, size),
              "&lt;p&gt;a&lt;/p&gt;\n\n&lt;pre&gt;&lt;code&gt;x\n&lt;/code&gt;&lt;/pre&gt;\n");
    std::free(buffer);
}

// ---------------------------------------------------------------- footnote prefix

const char* const kNote = "x[^1]\n\n[^1]: y\n";

// The prefix is taken up while compiling, so one set afterwards comes too late and the ids keep
// the default "fn".
TEST(FootnotePrefix, SetAfterCompilingHasNoEffect) {
    DocumentPtr doc(read(kNote));
    doc_compile(doc.get(), FOOTNOTE);
    doc_set_note_prefix(doc.get(), "late");
    const std::string html = body(doc.get());
    EXPECT_NE(html.find("<sup id=\"fnref:1\"><a href=\"#fn:1\""), std::string::npos) << html;
    EXPECT_NE(html.find("<li id=\"fn:1\">"), std::string::npos) << html;
    EXPECT_EQ(html.find("late"), std::string::npos) << html;
}

// The prefix must appear uncut in all four places that have to agree for the links to work: the
// reference's id and target, and the note's id and back link.
TEST(FootnotePrefix, LongPrefixIsWrittenWhole) {
    const std::string prefix(200, 'q');
    DocumentPtr doc(read(kNote));
    doc_set_note_prefix(doc.get(), prefix.c_str());
    doc_compile(doc.get(), FOOTNOTE);
    const std::string html = body(doc.get());
    for (const std::string& piece :
         {"<sup id=\"" + prefix + "ref:1\"><a href=\"#" + prefix + ":1\" rel=\"footnote\">1</a></sup>",
          "<li id=\"" + prefix + ":1\">\n<p>y<a href=\"#" + prefix +
              "ref:1\" rev=\"footnote\">&#8617;</a></p></li>\n"})
        EXPECT_NE(html.find(piece), std::string::npos) << html;
}

// Numbers follow the order of the references, not of the definitions: n0 is referenced first but
// defined last, and must still become number 1 with text t0.
TEST(FootnoteSection, ManyFootnotesListedByNumber) {
    constexpr int count = 3000;
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "r[^n" + std::to_string(i) + "] ";
    text += "\n\n";
    for (int i = count - 1; i >= 0; --i) // defined in reverse
        text += "[^n" + std::to_string(i) + "]: t" + std::to_string(i) + "\n";
    DocumentPtr doc(read(text));
    doc_compile(doc.get(), FOOTNOTE);
    const std::string html = body(doc.get());
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        // The item runs up to the back link's opening tag, so that t1 cannot match the start of
        // t10. Each search begins where the previous item was found, which makes the test check
        // order as well as presence.
        const std::string item =
            "<li id=\"fn:" + std::to_string(i + 1) + "\">\n<p>t" + std::to_string(i) + "<a";
        size_t found = html.find(item, at);
        ASSERT_NE(found, std::string::npos) << "footnote " << i;
        at = found;
    }
}

// The footnote text keeps exactly the restricting flags, nothing else.
TEST(FootnoteSection, TextKeepsOnlyRestrictingFlags) {
    DocumentPtr doc(read("x[^1]\n\n[^1]: <b>b</b> *e* \"q\" ~~s~~\n"));
    doc_compile(doc.get(), FOOTNOTE | NO_HTML | NO_PANTS | STRICT | CDATA);
    const std::string html = body(doc.get());
    // NO_HTML shows in the escaped bold tags. The curly quotes, the struck text and the unescaped
    // paragraph tags appear although NO_PANTS, STRICT and CDATA were set for the document.
    EXPECT_NE(html.find("<p>&lt;b>b&lt;/b> <em>e</em> &ldquo;q&rdquo; <del>s</del><a href"),
              std::string::npos)
        << html;
}

// ---------------------------------------------------------------- hooks

struct HookLog {
    std::vector<std::string> urls;
    std::vector<std::string> attributes;
    // Counts hook results handed back; the tests compare it with the number of non-null results.
    int frees = 0;
};

// Takes the text by its size and does not rely on a terminating zero. The result comes from
// strdup, so it has to be released with free, as free_hook does.
char* url_hook(const char* text, int size, void* data) {
    static_cast<HookLog*>(data)->urls.emplace_back(text, static_cast<size_t>(size));
    return strdup(("/r" + std::string(text, static_cast<size_t>(size))).c_str());
}

char* attribute_hook(const char* text, int size, void* data) {
    static_cast<HookLog*>(data)->attributes.emplace_back(text, static_cast<size_t>(size));
    return strdup("data-x");
}

void free_hook(char* text, void* data) {
    ++static_cast<HookLog*>(data)->frees;
    std::free(text);
}

char* null_hook(const char*, int, void*) { return nullptr; }

// All three hooks cast the hook data to a HookLog, so `log` must outlive the document's
// generation, which is when they run.
void install(Document* doc, HookLog* log) {
    doc_set_hook_data(doc, log);
    doc_set_url_hook(doc, url_hook);
    doc_set_attribute_hook(doc, attribute_hook);
    doc_set_free_hook(doc, free_hook);
}

const char* const kLinks = "[a](/u) ![i](/p.png) <http://e.com> [t](class:c) <me@e.com>\n";

TEST(LinkHooks, RewriteTargetsAddAttributesAndFreeEveryResult) {
    HookLog log;
    DocumentPtr doc(read(kLinks));
    install(doc.get(), &log);
    doc_compile(doc.get(), 0);
    const std::string html = body(doc.get());
    // The comparison stops before the mail link, whose address is written as randomly chosen
    // character references and so has no fixed text.
    EXPECT_EQ(html.substr(0, html.find(" <a href=\"&#")),
              "<p><a href=\"/r/u\" data-x>a</a> <img src=\"/r/p.png\" data-x alt=\"i\" /> "
              "<a href=\"/rhttp://e.com\" data-x>http://e.com</a> <span class=\"c\" data-x>t</span>");
    // The class link has no target to rewrite, so it reaches only the attribute hook, and the mail
    // link reaches neither. That makes 3 + 4 = 7 results to free.
    EXPECT_EQ(log.urls, (std::vector<std::string>{"/u", "/p.png", "http://e.com"}));
    EXPECT_EQ(log.attributes, (std::vector<std::string>{"/u", "/p.png", "http://e.com", "class:c"}));
    EXPECT_EQ(log.frees, 7);
}

TEST(LinkHooks, HookResultIsEscapedAsATarget) {
    struct Local {
        static char* hook(const char*, int, void*) { return strdup("/a b\"c&d"); }
    };
    // This URL hook ignores its data, but free_hook counts in the log and would otherwise
    // dereference a null pointer.
    HookLog log;
    DocumentPtr doc(read("[a](/u)\n"));
    doc_set_hook_data(doc.get(), &log);
    doc_set_url_hook(doc.get(), Local::hook);
    doc_set_free_hook(doc.get(), free_hook);
    doc_compile(doc.get(), 0);
    EXPECT_EQ(body(doc.get()), "<p><a href=\"/a%20b%22c&amp;d\">a</a></p>");
    EXPECT_EQ(log.frees, 1);
}

// A null result means no change: the target stays, no attribute is added, and the free hook is not
// called for it.
TEST(LinkHooks, NullResultsLeaveElementsUnchanged) {
    HookLog log;
    DocumentPtr doc(read("[a](/u) <http://e.com>\n"));
    doc_set_hook_data(doc.get(), &log);
    doc_set_url_hook(doc.get(), null_hook);
    doc_set_attribute_hook(doc.get(), null_hook);
    doc_set_free_hook(doc.get(), free_hook);
    doc_compile(doc.get(), 0);
    EXPECT_EQ(body(doc.get()), "<p><a href=\"/u\">a</a> <a href=\"http://e.com\">http://e.com</a></p>");
    EXPECT_EQ(log.frees, 0);
}

TEST(LinkHooks, WithoutFreeHookResultsAreDropped) {
    struct Local {
        static char* hook(const char*, int, void*) {
            // A static buffer must not be passed to free, so this also shows that the library does
            // not release results by itself when no free hook is set.
            static char text[] = "rel=\"x\"";
            return text;
        }
    };
    DocumentPtr doc(read("[a](/u)\n"));
    doc_set_attribute_hook(doc.get(), Local::hook);
    doc_compile(doc.get(), 0);
    EXPECT_EQ(body(doc.get()), "<p><a href=\"/u\" rel=\"x\">a</a></p>");
}

TEST(LinkHooks, SetAfterCompilingTakeEffectSetAfterGeneratingDoNot) {
    HookLog log;
    DocumentPtr doc(read("[a](/u)\n"));
    doc_compile(doc.get(), 0);
    install(doc.get(), &log);
    // The hooks run during generation, so installing them after compiling is early enough. The
    // second call returns the stored text, so the null hooks are never consulted and the frees
    // stay at two, one for each hook.
    EXPECT_EQ(body(doc.get()), "<p><a href=\"/r/u\" data-x>a</a></p>");
    doc_set_url_hook(doc.get(), null_hook);
    doc_set_attribute_hook(doc.get(), null_hook);
    EXPECT_EQ(body(doc.get()), "<p><a href=\"/r/u\" data-x>a</a></p>");
    EXPECT_EQ(log.frees, 2);
}

TEST(LinkHooks, AnchorNamesAndFootnoteTextsCallNoHooks) {
    HookLog log;
    DocumentPtr doc(read("# [h](/h)\n\nx[^1]\n\n[^1]: [n](/n)\n"));
    install(doc.get(), &log);
    doc_compile(doc.get(), TOC | FOOTNOTE);
    const std::string html = body(doc.get());
    // The heading's link is logged once although its text also yields the anchor name "h", and the
    // note's target /n is not logged at all.
    EXPECT_EQ(log.urls, std::vector<std::string>{"/h"});
    EXPECT_EQ(log.frees, 2);
    EXPECT_NE(html.find("<a name=\"h\"></a>"), std::string::npos) << html;
    EXPECT_NE(html.find("<p><a href=\"/n\">n</a><a href=\"#fnref:1\""), std::string::npos) << html;
}

// There is nothing to compare: the test passes if none of the calls crashes.
TEST(LinkHooks, SettersIgnoreNullDocument) {
    doc_set_url_hook(nullptr, url_hook);
    doc_set_attribute_hook(nullptr, attribute_hook);
    doc_set_free_hook(nullptr, free_hook);
    doc_set_hook_data(nullptr, nullptr);
    doc_set_note_prefix(nullptr, "x");
}

// Nesting deeper than the compiler opens is written without exhausting the
// stack, sanitizers included.
TEST(DocumentOutput, DeeplyNestedInputIsWritten) {
    // The inputs ask for 5000 quotes, 3000 lists, and 2000 quotes alternating with 2000 lists. The
    // lambdas are called on the spot to build the array's elements.
    const std::string shapes[] = {std::string(5000, '>') + " x\n",
                                  [] {
                                      std::string s;
                                      for (int i = 0; i < 3000; ++i)
                                          s += "* ";
                                      return s + "x\n";
                                  }(),
                                  [] {
                                      std::string s;
                                      for (int i = 0; i < 2000; ++i)
                                          s += "> * ";
                                      return s + "x\n";
                                  }()};
    for (const std::string& text : shapes) {
        DocumentPtr doc(read(text));
        doc_compile(doc.get(), 0);
        const std::string html = body(doc.get());
        // The innermost text must survive even where nesting is no longer opened, and the size
        // shows that a good deal of markup was written around it.
        EXPECT_NE(html.find('x'), std::string::npos);
        EXPECT_GT(html.size(), size_t{1000});
    }
}

} // namespace
} // namespace varnel
