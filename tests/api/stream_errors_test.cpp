// Streams that fail.  Every operation that writes to a stream, in both
// interfaces, against a stream that takes everything, a full device
// written unbuffered (each write fails at once), a full device behind a
// buffer (the failure shows when the buffer goes out) and no stream at all.
// One convention holds for them all: 0 when the stream took it, -1
// otherwise; the calls that write a whole body or page flush, so that a
// buffered failure is theirs to report too.  A consuming call that fails
// leaves its document to the caller, which each row releases (the
// sanitizers catch a slip).  Reading a stream that fails gives no document.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <varnel/varnel.h>
#include <varnel/varnel.hpp>

namespace {

using varnel::Document;
using varnel::DocumentPtr;

const std::string SOURCE = "% The title\n\n<style>p { margin: 0 }</style>\n\n# Head\n\nSome *text*.\n";
const std::string STYLES = "<style>p { margin: 0 }</style>\n";

Document* read_raw() { return varnel::doc_read_string(SOURCE.data(), static_cast<int>(SOURCE.size()), 0); }

DocumentPtr compiled() {
    DocumentPtr doc(read_raw());
    varnel::doc_compile(doc.get(), varnel::FLAG_FOOTNOTE);
    return doc;
}

varnel_document* c_read() { return varnel_read_string(SOURCE.data(), static_cast<int>(SOURCE.size()), 0); }

varnel_document* c_compiled() {
    varnel_document* doc = c_read();
    varnel_compile(doc, VARNEL_FOOTNOTE);
    return doc;
}

struct Writer {
    const char* name;
    bool whole; // writes a whole body or page, and flushes
    int ok;     // the result when the stream takes everything
    std::function<int(std::FILE*)> write;
};

int title_size() { return static_cast<int>(std::strlen("*The* title")); }

const Writer WRITERS[] = {
    {"doc_write_html", true, 0, [](std::FILE* f) { return varnel::doc_write_html(compiled().get(), f); }},
    {"doc_convert", true, 0,
     [](std::FILE* f) {
         Document* doc = read_raw();
         int r = varnel::doc_convert(doc, f, 0);
         if (r != 0)
             varnel::doc_release(doc); // still ours
         return r;
     }},
    {"doc_convert, handle", true, 0,
     [](std::FILE* f) {
         DocumentPtr doc(read_raw());
         int r = varnel::doc_convert(std::move(doc), f, 0);
         EXPECT_FALSE(doc);
         return r;
     }},
    {"page_write_xhtml", true, 0,
     [](std::FILE* f) {
         Document* doc = read_raw();
         int r = varnel::page_write_xhtml(doc, 0, f);
         if (r != 0)
             varnel::doc_release(doc); // still ours
         return r;
     }},
    {"page_write_xhtml, handle", true, 0,
     [](std::FILE* f) {
         DocumentPtr doc(read_raw());
         int r = varnel::page_write_xhtml(std::move(doc), 0, f);
         EXPECT_FALSE(doc);
         return r;
     }},
    {"page_write_html4", true, 0,
     [](std::FILE* f) { return varnel::page_write_html4(compiled().get(), varnel::Html4Parts{}, f); }},
    {"page_write_styles", false, static_cast<int>(STYLES.size()),
     [](std::FILE* f) { return varnel::page_write_styles(compiled().get(), f); }},
    {"line_write_html", false, 0,
     [](std::FILE* f) { return varnel::line_write_html("*The* title", title_size(), f, 0); }},
    {"doc_write_line_html", false, 0,
     [](std::FILE* f) {
         return varnel::doc_write_line_html(compiled().get(), "*The* title", title_size(), f, 0);
     }},
    {"xml_write_escaped", false, 0, [](std::FILE* f) { return varnel::xml_write_escaped("a<b", 3, f); }},
    {"flags_write_list", false, 0, [](std::FILE* f) { return varnel::flags_write_list(f, 0, 0); }},
    {"flags_write_list, HTML", false, 0, [](std::FILE* f) { return varnel::flags_write_list(f, 0, 1); }},
    {"opt_show_table", false, 0,
     [](std::FILE* f) { return varnel::opt_show_table(f, varnel::TableOrder::BY_KEYWORD); }},
    {"varnel_write_html", true, 0,
     [](std::FILE* f) {
         varnel_document* doc = c_compiled();
         int r = varnel_write_html(doc, f);
         varnel_release(doc);
         return r;
     }},
    {"varnel_convert", true, 0,
     [](std::FILE* f) {
         varnel_document* doc = c_read();
         int r = varnel_convert(doc, f, 0);
         if (r != 0)
             varnel_release(doc); // still ours
         return r;
     }},
    {"varnel_page_write_xhtml", true, 0,
     [](std::FILE* f) {
         varnel_document* doc = c_read();
         int r = varnel_page_write_xhtml(doc, 0, f);
         if (r != 0)
             varnel_release(doc); // still ours
         return r;
     }},
    {"varnel_page_write_html4", true, 0,
     [](std::FILE* f) {
         varnel_document* doc = c_compiled();
         int r = varnel_page_write_html4(doc, nullptr, f);
         varnel_release(doc);
         return r;
     }},
    {"varnel_page_write_styles", false, static_cast<int>(STYLES.size()),
     [](std::FILE* f) {
         varnel_document* doc = c_compiled();
         int r = varnel_page_write_styles(doc, f);
         varnel_release(doc);
         return r;
     }},
    {"varnel_line_write_html", false, 0,
     [](std::FILE* f) { return varnel_line_write_html("*The* title", title_size(), f, 0); }},
    {"varnel_write_line_html", false, 0,
     [](std::FILE* f) {
         varnel_document* doc = c_compiled();
         int r = varnel_write_line_html(doc, "*The* title", title_size(), f, 0);
         varnel_release(doc);
         return r;
     }},
    {"varnel_xml_write_escaped", false, 0,
     [](std::FILE* f) { return varnel_xml_write_escaped("a<b", 3, f); }},
    {"varnel_flags_write_list", false, 0, [](std::FILE* f) { return varnel_flags_write_list(f, 0, 1); }},
    {"varnel_flags_write_document", false, 0,
     [](std::FILE* f) {
         varnel_document* doc = c_compiled();
         int r = varnel_flags_write_document(f, doc, 0);
         varnel_release(doc);
         return r;
     }},
    {"varnel_opt_show_table", false, 0, [](std::FILE* f) { return varnel_opt_show_table(f, 1); }},
};

// A stream on the full device; unbuffered, every write fails where it is
// made, otherwise only when the buffer is handed to the system.
std::FILE* full_device(bool buffered) {
    std::FILE* f = std::fopen("/dev/full", "w");
    if (f && !buffered)
        std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

TEST(WriteErrors, EveryWriterReportsAFailedWrite) {
    for (const Writer& w : WRITERS) {
        SCOPED_TRACE(w.name);
        std::FILE* good = std::tmpfile();
        ASSERT_NE(good, nullptr);
        EXPECT_EQ(w.write(good), w.ok);
        EXPECT_GT(std::ftell(good), 0L); // it did write
        std::fclose(good);

        std::FILE* unbuffered = full_device(false);
        ASSERT_NE(unbuffered, nullptr);
        EXPECT_EQ(w.write(unbuffered), -1);
        // The stream stays in error: a second call fails as well.
        EXPECT_EQ(w.write(unbuffered), -1);
        std::fclose(unbuffered);

        EXPECT_EQ(w.write(nullptr), -1);
    }
}

TEST(WriteErrors, WholeBodiesAndPagesFlush) {
    for (const Writer& w : WRITERS) {
        if (!w.whole)
            continue;
        SCOPED_TRACE(w.name);
        std::FILE* buffered = full_device(true);
        ASSERT_NE(buffered, nullptr);
        EXPECT_EQ(w.write(buffered), -1); // all of it fits the buffer: only the flush can fail
        std::fclose(buffered);
    }
}

TEST(WriteErrors, EarlierFailuresCount) {
    // A stream already in error fails the next writer, even one with nothing
    // to write: the output as a whole is not intact.
    std::FILE* f = full_device(false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fputc('x', f), EOF);
    EXPECT_EQ(varnel::line_write_html("", 0, f, 0), -1);
    EXPECT_EQ(varnel::xml_write_escaped("", 0, f), -1);
    std::fclose(f);
}

TEST(WriteErrors, ConsumingCallsStopAtAFailedWrite) {
    // Far more body than the writers hold before they hand it on; every
    // paragraph has a link, and the URL hook counts the links rendered.
    std::string text;
    const int links = 4000;
    for (int i = 0; i < links; ++i)
        text += "[link](a" + std::to_string(i) + ")\n\n";
    using Consume = int (*)(DocumentPtr && doc, std::FILE * f);
    const struct {
        const char* name;
        Consume call;
    } calls[] = {
        {"doc_convert",
         [](DocumentPtr&& doc, std::FILE* f) { return varnel::doc_convert(std::move(doc), f, 0); }},
        {"page_write_xhtml",
         [](DocumentPtr&& doc, std::FILE* f) { return varnel::page_write_xhtml(std::move(doc), 0, f); }},
        {"page_write_html4",
         [](DocumentPtr&& doc, std::FILE* f) {
             return varnel::page_write_html4(std::move(doc), 0, varnel::Html4Parts{}, f);
         }},
    };
    const auto rendered = [&](std::FILE* f, Consume call) {
        int count = 0;
        DocumentPtr doc(varnel::doc_read_string(text.data(), static_cast<int>(text.size()), 0));
        varnel::doc_set_hook_data(doc.get(), &count);
        varnel::doc_set_url_hook(doc.get(), [](const char*, int, void* data) -> char* {
            ++*static_cast<int*>(data);
            return nullptr;
        });
        const int result = call(std::move(doc), f);
        return std::vector<int>{result, count};
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        std::FILE* good = std::tmpfile();
        ASSERT_NE(good, nullptr);
        EXPECT_EQ(rendered(good, c.call), (std::vector<int>{0, links}));
        std::fclose(good);
        std::FILE* full = full_device(false);
        ASSERT_NE(full, nullptr);
        const std::vector<int> stopped = rendered(full, c.call);
        EXPECT_EQ(stopped[0], -1);
        EXPECT_LT(stopped[1], links); // the rest of the body was not made
        std::fclose(full);
    }
}

// The body a failed consuming call was writing is gone with the blocks it
// freed on the way: every later output call on the document answers -1
// (writing the body nowhere) instead of passing an empty body for the
// document's.
TEST(WriteErrors, AFailedConsumingCallLeavesNoBody) {
    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += "Paragraph " + std::to_string(i) + " with *some* text.\n\n";
    for (bool page : {false, true}) {
        SCOPED_TRACE(page ? "page_write_xhtml" : "doc_convert");
        Document* doc = varnel::doc_read_string(text.data(), static_cast<int>(text.size()), 0);
        std::FILE* full = full_device(false);
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(page ? varnel::page_write_xhtml(doc, 0, full) : varnel::doc_convert(doc, full, 0), -1);
        std::fclose(full);

        char* html = nullptr;
        EXPECT_EQ(varnel::doc_generate_html(doc, &html), -1);
        std::FILE* good = std::tmpfile();
        ASSERT_NE(good, nullptr);
        EXPECT_EQ(varnel::doc_write_html(doc, good), -1);
        EXPECT_EQ(varnel::page_write_html4(doc, varnel::Html4Parts{}, good), -1);
        EXPECT_EQ(varnel::page_write_xhtml(doc, 0, good), -1); // not released: -1
        EXPECT_EQ(varnel::doc_convert(doc, good, 0), -1);
        EXPECT_EQ(std::ftell(good), 0L) << "nothing written";
        std::fclose(good);
        varnel::doc_release(doc);
    }
}

TEST(ReadErrors, AStreamThatCannotBeReadGivesNoDocument) {
    struct Unreadable {
        const char* what;
        const char* path;
        const char* mode;
    };
    const Unreadable streams[] = {
        {"a folder", "/", "r"},
        {"a stream open for writing only", "/dev/null", "w"},
    };
    for (const Unreadable& u : streams) {
        SCOPED_TRACE(u.what);
        std::FILE* f = std::fopen(u.path, u.mode);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(varnel::doc_read_stream(f, 0), nullptr);
        std::rewind(f); // clears the error
        EXPECT_EQ(varnel_read_stream(f, 0), nullptr);
        std::fclose(f);
    }
    std::FILE* empty = std::fopen("/dev/null", "r"); // the end at once is no error
    ASSERT_NE(empty, nullptr);
    DocumentPtr doc(varnel::doc_read_stream(empty, 0));
    EXPECT_NE(doc, nullptr);
    std::fclose(empty);
}

} // namespace
