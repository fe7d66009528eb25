// Running out of memory anywhere: every operation is run again and again
// with its first, second, third... allocation made to fail (that one alone,
// and that one with all after it), until a run meets no failure.  Each run
// must end with the documented failure result (std::bad_alloc in C++; NULL,
// -1 or 0 in C) or with exactly the output of a run without failure, and
// must leave nothing allocated: not a block, not a hook's text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "faults/alloc_faults.hpp"
#include "varnel/varnel.h"
#include "varnel/varnel.hpp"

namespace varnel::testing {
namespace {

using faults::Mode;

// ---------------------------------------------------------------- documents

struct Sample {
    const char* name;
    std::string markdown;
    FlagWord flags;
    // For line rendering, which has no seed to pin e-mail mangling with:
    // the text without its '@'.
    std::string line = without_at(markdown);

    static std::string without_at(std::string text) {
        for (char& c : text)
            if (c == '@')
                c = '.';
        return text;
    }
};

std::string many_references() {
    std::string md = "Links:";
    for (int i = 0; i < 150; ++i)
        md += " [r" + std::to_string(i) + "]";
    md += "\n\n";
    for (int i = 0; i < 150; ++i)
        md += "[r" + std::to_string(i) + "]: /t" + std::to_string(i) + " \"T" + std::to_string(i) + "\"\n";
    return md;
}

std::string long_paragraph() {
    // Longer than the renderer's look-ahead threshold, with brackets,
    // emphasis runs and code spans to search.
    std::string md;
    for (int i = 0; i < 40; ++i)
        md += "a *b* [c](/d) **e** `f` _g_ [h] ~~i~~ ";
    md += "\n\nTail *open and [open ` and ** runs\n";
    return md;
}

const std::vector<Sample>& samples() {
    static const std::vector<Sample> all = {
        {"everything",
         "% The *title*\n% An Author\n% 2026-12-24\n"
         "# Header *one*\n\n"
         "Some *emphasis*, **strong**, `code`, ~~struck~~, x^2 and \"quotes\" -- dashes...\n"
         "A [link](http://example.com \"title\"), an ![image](pic.png =10x20), [ref][r],\n"
         "<http://auto.example>, <mail@example.com>, [id:name](id:anchor) and [c](class:k).\n\n"
         "[r]: http://ref.example \"Ref title\"\n\n"
         "* item one\n* item two\n\n        nested code\n\n"
         "1. first\n2. second\n\n"
         "a. alpha\nb. beta\n\n"
         "term\n: definition\n\n"
         "> quote\n>\n> > nested\n\n"
         ">%note%\n> a divquote\n\n"
         "| a | b |\n|---|:-:|\n| 1 | 2 |\n\n"
         "Footnote[^1] here.\n\n[^1]: the note's *text*\n\n"
         "<div>\nraw html\n</div>\n\n"
         "<style>\np { color: red; }\n</style>\n\n"
         "<!-- a comment -->\n\n"
         "->centred<-\n\n"
         "---\n\n"
         "Setext\n======\n",
         FOOTNOTE | TOC | AUTOLINK},
        {"nested list in a quote", ">* \n x\n>\n  *\nr\n\n>  + ", 0},
        {"references", many_references(), 0},
        {"long paragraph", long_paragraph(), 0},
        {"html blocks",
         "<div>a</div>after the block\n\n<aside>\n*added tag*\n</aside>\n\n"
         "<p>\nunclosed *html*\n\n* list\n\n<style>b{}</style>\n",
         0},
        {"fences and front matter",
         "---\ntitle: \"The *title*\"\nauthor: x\n---\n\n```c info\nint x;\n```\n\n"
         "* item\n\n  ~~~\n  code\n  ~~~\n\n```\nunclosed\n",
         FENCED_CODE | FRONT_MATTER},
        {"nesting", "> > > * a\n> > >   > b\n> > >     1. c\n> > >        d\n\n  e\n", FOOTNOTE | CDATA},
    };
    return all;
}

// ---------------------------------------------------------------- the runs

// A run's result: whether it produced its output, or how it failed.
struct Outcome {
    bool ok = false;
    const char* failure = "";
};

// Where a run writes what it produced: reserved before the run, so the
// test's own bookkeeping takes no allocation the count would include.
struct Output {
    std::string text;
    const char* wrong = nullptr; // a failure value other than the documented one
    int hooks_out = 0;           // hook texts handed out and not yet freed

    void add(const char* s, std::size_t n) {
        if (text.size() + n > text.capacity()) {
            wrong = "output larger than reserved";
            return;
        }
        text.append(s, n);
    }
    void add(const char* s) { add(s, s ? std::strlen(s) : 0); }
};

using Run = std::function<bool(const Sample&, Output&)>; // false: a failure value was returned

// A memory stream whose text goes into the output when it is closed.
struct MemoryStream {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    Output& out;
    explicit MemoryStream(Output& o) : out(o) {}
    ~MemoryStream() {
        if (stream)
            std::fclose(stream);
        out.add(buffer, size);
        std::free(buffer);
    }
};

// Reads from the sample's text.
struct InputStream {
    std::FILE* stream;
    explicit InputStream(const std::string& text)
        : stream(fmemopen(const_cast<char*>(text.data()), text.size(), "r")) {}
    ~InputStream() {
        if (stream)
            std::fclose(stream);
    }
};

// Hooks whose texts stand for the caller's own memory: never made to fail,
// counted apart.
char* copy_for_hook(const char* prefix, const char* text, int size, void* data) {
    const std::size_t n = std::strlen(prefix);
    char* s = static_cast<char*>(faults::untracked_malloc(n + static_cast<std::size_t>(size) + 1));
    std::memcpy(s, prefix, n);
    std::memcpy(s + n, text, static_cast<std::size_t>(size));
    s[n + static_cast<std::size_t>(size)] = 0;
    ++static_cast<Output*>(data)->hooks_out;
    return s;
}
char* url_hook(const char* text, int size, void* data) { return copy_for_hook("/base", text, size, data); }
char* attribute_hook(const char*, int size, void* data) {
    return size % 2 ? copy_for_hook("data-x=", "\"\"", 2, data) : nullptr;
}
void free_hook(char* text, void* data) {
    --static_cast<Output*>(data)->hooks_out;
    faults::untracked_free(text);
}

// E-mail addresses are mangled at random: a seed fixes the output.
constexpr std::uint64_t SEED = 1;

void set_hooks(Document* doc, Output& out) {
    doc_set_seed(doc, SEED);
    doc_set_hook_data(doc, &out);
    doc_set_url_hook(doc, url_hook);
    doc_set_attribute_hook(doc, attribute_hook);
    doc_set_free_hook(doc, free_hook);
    doc_set_note_prefix(doc, "n");
}

// Releases on every way out, the test's own exits included.
struct Held {
    Document* doc;
    ~Held() { doc_release(doc); }
};

struct CText {
    char* text = nullptr;
    ~CText() { std::free(text); }
};

bool cpp_convert(const Sample& s, Output& out);

// Read, compile, generate (twice), write, styles, title block, release.
bool cpp_document(const Sample& s, Output& out) {
    Held held{doc_read_string(s.markdown.data(), static_cast<int>(s.markdown.size()), s.flags)};
    if (!held.doc)
        return false;
    set_hooks(held.doc, out);
    doc_compile(held.doc, s.flags);
    char* html = nullptr;
    const int n = doc_generate_html(held.doc, &html);
    out.add(html, static_cast<std::size_t>(n));
    char* again = nullptr;
    if (doc_generate_html(held.doc, &again) != n || again != html)
        out.wrong = "a second generation differs";
    {
        MemoryStream body(out);
        doc_write_html(held.doc, body.stream);
    }
    CText styles;
    out.add("|styles:");
    if (page_collect_styles(held.doc, &styles.text) > 0)
        out.add(styles.text);
    {
        MemoryStream written(out);
        page_write_styles(held.doc, written.stream);
    }
    for (const char* part : {doc_title(held.doc), doc_author(held.doc), doc_date(held.doc)}) {
        out.add("|");
        out.add(part);
    }
    if (const char* title = doc_title(held.doc)) {
        MemoryStream line(out);
        doc_write_line_html(held.doc, title, static_cast<int>(std::strlen(title)), line.stream, s.flags);
    }
    return true;
}

// Block tags added by the caller: defined, sorted, used, forgotten.
bool cpp_tags(const Sample& s, Output& out) {
    struct Forget {
        ~Forget() { tag_clear_extra(); }
    } forget;
    tag_define("SECTION", 0);
    tag_define("ASIDE", 0);
    tag_sort_extra();
    return cpp_convert(s, out);
}

// The calls that release the document themselves: given the handle, they
// release it on every way out, a failure included; given the raw pointer,
// only when they return 0.
bool cpp_page(const Sample& s, Output& out) {
    InputStream in(s.markdown);
    DocumentPtr doc(doc_read_stream(in.stream, s.flags));
    if (!doc)
        return false;
    set_hooks(doc.get(), out);
    MemoryStream page(out);
    if (page_write_xhtml(std::move(doc), s.flags, page.stream) != 0)
        return false;
    // The HTML 4 page leaves the document to its caller.
    Held again{doc_read_string(s.markdown.data(), static_cast<int>(s.markdown.size()), s.flags)};
    if (!again.doc)
        return false;
    set_hooks(again.doc, out);
    doc_compile(again.doc, s.flags);
    const char* const styles[] = {"style.css"};
    const char* const lines[] = {"<meta name=\"x\">"};
    Html4Parts parts;
    parts.styles = styles;
    parts.style_count = 1;
    parts.headers = parts.footers = lines;
    parts.header_count = parts.footer_count = 1;
    return page_write_html4(again.doc, parts, page.stream) == 0;
}

bool cpp_convert(const Sample& s, Output& out) {
    DocumentPtr doc(doc_read_string(s.markdown.data(), static_cast<int>(s.markdown.size()), s.flags));
    if (!doc)
        return false;
    doc_set_seed(doc.get(), SEED);
    MemoryStream body(out);
    return doc_convert(std::move(doc), body.stream, s.flags) == 0;
}

bool cpp_raw_forms(const Sample& s, Output& out) {
    Held held{doc_read_string(s.markdown.data(), static_cast<int>(s.markdown.size()), s.flags)};
    if (!held.doc)
        return false;
    doc_set_seed(held.doc, SEED);
    MemoryStream body(out);
    if (doc_convert(held.doc, body.stream, s.flags) != 0)
        return false;
    held.doc = nullptr; // released
    held.doc = doc_read_string(s.markdown.data(), static_cast<int>(s.markdown.size()), s.flags);
    if (!held.doc)
        return false;
    doc_set_seed(held.doc, SEED);
    if (page_write_xhtml(held.doc, s.flags, body.stream) != 0)
        return false;
    held.doc = nullptr;
    return true;
}

void sink(int ch, void* arg) {
    const char c = static_cast<char>(ch);
    static_cast<Output*>(arg)->add(&c, 1);
}

// Line rendering, XML escaping and the flag listing on the sample's text.
bool cpp_lines(const Sample& s, Output& out) {
    const char* text = s.line.data();
    const int size = static_cast<int>(s.line.size());
    {
        CText html;
        const int n = line_html_string(text, size, &html.text, s.flags);
        if (n > 0)
            out.add(html.text, static_cast<std::size_t>(n));
    }
    {
        MemoryStream written(out);
        line_write_html(text, size, written.stream, s.flags | CDATA);
        xml_write_escaped(text, size, written.stream);
        flags_write_list(written.stream, s.flags, 1);
    }
    line_emit_chars(text, size, sink, &out, 1);
    {
        CText copy;
        const int n = xml_escape_copy(text, size, &copy.text);
        out.add(copy.text, static_cast<std::size_t>(n));
    }
    return true;
}

// The C interface: a result other than the documented failure value is
// noted as wrong.
bool c_document(const Sample& s, Output& out) {
    varnel_document* doc =
        varnel_read_string(s.markdown.data(), static_cast<int>(s.markdown.size()), s.flags);
    if (!doc)
        return false;
    struct Release {
        varnel_document* doc;
        ~Release() { varnel_release(doc); }
    } release{doc};
    if (varnel_set_seed(doc, SEED) != 0)
        return false;
    varnel_set_hook_data(doc, &out);
    varnel_set_url_hook(doc, url_hook);
    varnel_set_attribute_hook(doc, attribute_hook);
    varnel_set_free_hook(doc, free_hook);
    const int compiled = varnel_compile(doc, s.flags);
    if (compiled != 1) {
        if (compiled != 0)
            out.wrong = "varnel_compile";
        return false;
    }
    char* html = nullptr;
    const int n = varnel_generate_html(doc, &html);
    if (n < 0) {
        if (n != -1)
            out.wrong = "varnel_generate_html";
        return false;
    }
    out.add(html, static_cast<std::size_t>(n));
    {
        MemoryStream body(out);
        if (varnel_write_html(doc, body.stream) != 0)
            return false;
        varnel_flags_write_document(body.stream, doc, 0);
    }
    CText styles;
    const int m = varnel_page_collect_styles(doc, &styles.text);
    if (m < 0) {
        if (m != -1 || styles.text)
            out.wrong = "varnel_page_collect_styles";
        return false;
    }
    out.add("|styles:");
    out.add(styles.text);
    out.add("|");
    out.add(varnel_title(doc));
    return true;
}

bool c_page(const Sample& s, Output& out) {
    InputStream in(s.markdown);
    varnel_document* doc = varnel_read_stream(in.stream, s.flags);
    if (!doc)
        return false;
    if (varnel_set_seed(doc, SEED) != 0) {
        varnel_release(doc);
        return false;
    }
    MemoryStream page(out);
    const int r = varnel_page_write_xhtml(doc, s.flags, page.stream);
    if (r != 0 && r != -1)
        out.wrong = "varnel_page_write_xhtml";
    if (r != 0) {
        varnel_release(doc); // still ours after a failure
        return false;
    }
    doc = varnel_read_string(s.markdown.data(), static_cast<int>(s.markdown.size()), s.flags);
    if (!doc)
        return false;
    if (varnel_set_seed(doc, SEED) != 0) {
        varnel_release(doc);
        return false;
    }
    const int c = varnel_convert(doc, page.stream, s.flags);
    if (c != 0 && c != -1)
        out.wrong = "varnel_convert";
    if (c != 0) {
        varnel_release(doc);
        return false;
    }
    // The HTML 4 page leaves the document to its caller.
    doc = varnel_read_string(s.markdown.data(), static_cast<int>(s.markdown.size()), s.flags);
    if (!doc)
        return false;
    struct Release {
        varnel_document* doc;
        ~Release() { varnel_release(doc); }
    } release{doc};
    if (varnel_set_seed(doc, SEED) != 0 || varnel_compile(doc, s.flags) != 1)
        return false;
    const char* const lines[] = {"<meta name=\"x\">"};
    const varnel_html4_parts parts = {lines, 1, lines, 1, lines, 1};
    return varnel_page_write_html4(doc, &parts, page.stream) == 0;
}

bool c_lines(const Sample& s, Output& out) {
    const char* text = s.line.data();
    const int size = static_cast<int>(s.line.size());
    CText html;
    const int n = varnel_line_html_string(text, size, &html.text, s.flags);
    if (n < 0) {
        if (n != -1 || html.text)
            out.wrong = "varnel_line_html_string";
        return false; // this sample renders to something, so this is the failure
    }
    out.add(html.text, static_cast<std::size_t>(n));
    {
        MemoryStream written(out);
        const int w = varnel_line_write_html(text, size, written.stream, s.flags);
        if (w != 0) {
            if (w != -1)
                out.wrong = "varnel_line_write_html";
            return false;
        }
    }
    CText copy;
    const int m = varnel_xml_escape_copy(text, size, &copy.text);
    if (m < 0) {
        if (m != -1)
            out.wrong = "varnel_xml_escape_copy";
        return false;
    }
    out.add(copy.text, static_cast<std::size_t>(m));
    if (varnel_line_emit_chars(text, size, sink, &out, 1) != 0)
        return false;
    {
        MemoryStream listing(out);
        varnel_flags_write_list(listing.stream, s.flags, 1);
        varnel_opt_show_table(listing.stream, 1);
    }
    return true;
}

bool c_tags(const Sample& s, Output& out) {
    struct Forget {
        ~Forget() { varnel_tag_clear_extra(); }
    } forget;
    if (varnel_tag_define("SECTION", 0) != 0 || varnel_tag_define("ASIDE", 0) != 0)
        return false;
    varnel_tag_sort_extra();
    varnel_document* doc =
        varnel_read_string(s.markdown.data(), static_cast<int>(s.markdown.size()), s.flags);
    if (!doc)
        return false;
    if (varnel_set_seed(doc, SEED) != 0) {
        varnel_release(doc);
        return false;
    }
    MemoryStream body(out);
    const int c = varnel_convert(doc, body.stream, s.flags);
    if (c != 0 && c != -1)
        out.wrong = "varnel_convert";
    if (c != 0)
        varnel_release(doc);
    return c == 0;
}

// The emphasis matcher keeps its arrays per thread from one flush to the
// next, sized for the last flush: a run cut short after a large flush
// leaves them large.  A small flush brings them back to the size every run
// ends with, so what a run leaves allocated is what it leaked.
void settle_thread_caches() {
    char* html = nullptr;
    line_html_string("*a*", 3, &html, 0);
    std::free(html);
}

Outcome attempt(const Run& run, const Sample& s, Output& out) {
    Outcome o;
    try {
        o.ok = run(s, out);
        if (!o.ok)
            o.failure = "failure value";
    } catch (const std::bad_alloc&) {
        o.failure = "std::bad_alloc";
    }
    faults::stop_failing();
    settle_thread_caches();
    return o;
}

const char* mode_name(Mode mode) { return mode == Mode::ONCE ? "alone" : "and every one after it"; }

// Runs `run` on every sample with each of its allocations failing in turn.
void exhaust(const char* what, const Run& run, bool may_throw = true) {
    for (const Sample& s : samples()) {
        Output out;
        out.text.reserve(1 << 20);
        // A first run brings the matcher's arrays to their size for this
        // sample.
        attempt(run, s, out);
        out.text.clear();
        faults::start(0);
        const Outcome clean = attempt(run, s, out);
        const faults::Report base = faults::stop();
        const std::string reference = out.text;
        ASSERT_TRUE(clean.ok) << what << ", " << s.name << ": fails without a fault";
        ASSERT_EQ(base.outstanding, 0)
            << what << ", " << s.name << ": leaks without a fault, from allocation "
            << base.first_outstanding;
        ASSERT_GT(base.allocations, 0) << what << ", " << s.name;
        for (Mode mode : {Mode::ONCE, Mode::FROM_NOW}) {
            for (long n = 1;; ++n) {
                out.text.clear();
                out.wrong = nullptr;
                out.hooks_out = 0;
                faults::start(n, mode);
                const Outcome o = attempt(run, s, out);
                const faults::Report r = faults::stop();
                const std::string where = std::string(what) + ", " + s.name + ", allocation " +
                                          std::to_string(n) + " of " + std::to_string(base.allocations) +
                                          " failing " + mode_name(mode);
                EXPECT_EQ(r.outstanding, 0)
                    << where << ": the earliest block left is allocation " << r.first_outstanding;
                EXPECT_EQ(out.hooks_out, 0) << where << ": hook texts not handed back";
                EXPECT_EQ(out.wrong, nullptr) << where << ": " << (out.wrong ? out.wrong : "");
                if (!may_throw) {
                    EXPECT_STRNE(o.failure, "std::bad_alloc") << where;
                }
                if (o.ok) {
                    EXPECT_EQ(out.text, reference) << where << ": a failure changed the output";
                }
                if (r.failures == 0) {
                    EXPECT_TRUE(o.ok) << where;
                    break;
                }
                if (::testing::Test::HasFailure())
                    return; // one report per fault is enough
            }
        }
    }
}

TEST(AllocationFailure, DocumentLifecycle) {
    exhaust("read, compile, generate, write, release", cpp_document);
}

TEST(AllocationFailure, PageAndStreamReading) { exhaust("stream reading, page writing", cpp_page); }

TEST(AllocationFailure, Convert) { exhaust("doc_convert", cpp_convert); }

TEST(AllocationFailure, RawFormsOfTheConsumingCalls) {
    exhaust("doc_convert and page_write_xhtml, raw pointer", cpp_raw_forms);
}

TEST(AllocationFailure, AddedBlockTags) { exhaust("added block tags", cpp_tags); }

TEST(AllocationFailure, LineOperations) { exhaust("line rendering and escaping", cpp_lines); }

TEST(AllocationFailure, CInterfaceDocument) { exhaust("C document lifecycle", c_document, false); }

TEST(AllocationFailure, CInterfacePages) { exhaust("C page and convert", c_page, false); }

TEST(AllocationFailure, CInterfaceBlockTags) { exhaust("C added block tags", c_tags, false); }

TEST(AllocationFailure, CInterfaceLines) { exhaust("C line rendering", c_lines, false); }

} // namespace
} // namespace varnel::testing
