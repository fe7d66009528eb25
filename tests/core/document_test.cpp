// Reading documents: lines, tab expansion, dropped bytes, the title block,
// and release of odd pointers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "services/services.hpp"

namespace varnel {
namespace {

// Reads short texts into documents and compares lines, title fields and flags with written-out
// expectations. lines_of() copies the text out of the line list, which has to happen before
// doc_release() frees it. One text also goes through a stream and a getc callback, which must give
// the same lines as the string reader. The release tests then try null, foreign, very long and
// very deep documents.
std::vector<std::string> lines_of(Document* doc) {
    std::vector<std::string> out;
    for (const SourceLine* l = doc_lines(doc); l; l = l->next)
        out.emplace_back(l->text, l->size);
    return out;
}

Document* read(const std::string& s, FlagWord flags = 0) {
    return doc_read_string(s.data(), static_cast<int>(s.size()), flags);
}

TEST(DocumentRead, TitleBlockCases) {
    struct Case {
        std::string input;
        FlagWord flags;
        const char* title;
        const char* author;
        const char* date;
        std::vector<std::string> lines;
    };
    // A title block needs three lines that begin with '%' and end in a line feed, so a third line
    // without one leaves all three as text. A bare '%' gives a null field but still counts. A
    // leading carriage return spoils the block, though it is gone from the line's text.
    const std::vector<Case> cases = {
        {"% T\n% A\n% D\nbody\n", 0, "T", "A", "D", {"body"}},
        {"% T\n% A\n% D\nbody\n", NO_HEADER, nullptr, nullptr, nullptr, {"% T", "% A", "% D", "body"}},
        {"% T\n% A\n% D\nbody\n", STRICT, "T", "A", "D", {"body"}}, // reading never sees STRICT
        {"% T\n% A\n% D", 0, nullptr, nullptr, nullptr, {"% T", "% A", "% D"}},
        {"% T\n% A\nx\n", 0, nullptr, nullptr, nullptr, {"% T", "% A", "x"}},
        {"% T\n% A\n% D\n% E\n", 0, "T", "A", "D", {"% E"}},
        {"%\n% A\n% D\n", 0, nullptr, "A", "D", {}},
        {"%   \n% A\n% D\n", 0, nullptr, "A", "D", {}},
        {"\r% T\n% A\n% D\n", 0, nullptr, nullptr, nullptr, {"% T", "% A", "% D"}},
    };
    for (const Case& c : cases) {
        Document* doc = read(c.input, c.flags);
        ASSERT_NE(doc, nullptr);
        // A missing field is null; it matches only null and must not reach std::string.
        auto same = [](const char* got, const char* want) {
            return (!got && !want) || (got && want && std::string(got) == want);
        };
        EXPECT_TRUE(same(doc_title(doc), c.title)) << c.input;
        EXPECT_TRUE(same(doc_author(doc), c.author)) << c.input;
        EXPECT_TRUE(same(doc_date(doc), c.date)) << c.input;
        EXPECT_EQ(lines_of(doc), c.lines) << c.input;
        doc_release(doc);
    }
}

TEST(DocumentRead, TabsAndDroppedBytes) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    };
    // A tab fills to the next multiple of 4: three spaces behind "a", four behind "abcd". The
    // length 10 is spelled out because the bytes include a zero; it also takes in the literal's
    // own terminator, which is dropped and starts no line.
    const std::vector<Case> cases = {
        {"a\tb\n", {"a   b"}},
        {"\tx\n", {"    x"}},
        {"abcd\te\n", {"abcd    e"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {std::string("a\fb\x7f"
                     "c\0d\x01\n",
                     10),
         {"abcd"}},
        {"x\x01\ty\n", {"x   y"}}, // a dropped byte takes no column
        {"\xff\xfe\n", {"\xff\xfe"}},
        {"last", {"last"}},
        {"\n\n", {"", ""}},
        {"", {}},
    };
    for (const Case& c : cases) {
        Document* doc = read(c.input);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(lines_of(doc), c.lines);
        doc_release(doc);
    }
}

TEST(DocumentRead, LineFieldsAndTerminator) {
    Document* doc = read("  a|b\n   \n");
    ASSERT_NE(doc, nullptr);
    const SourceLine* first = doc_lines(doc);
    EXPECT_EQ(first->indent, 2);
    EXPECT_TRUE(first->flags & LINE_HAS_PIPE);
    EXPECT_EQ(first->text[first->size], 0);
    const SourceLine* blank = first->next;
    // In a line of spaces only, the indent runs to the end, here 3.
    EXPECT_EQ(blank->indent, blank->size);
    EXPECT_FALSE(blank->flags & LINE_HAS_PIPE);
    EXPECT_EQ(doc->tab_stop, 4);
    doc_release(doc);
}

TEST(DocumentRead, StreamMatchesString) {
    std::string text = "% T\n% A\n% D\nx\ty\r\n\xff\n";
    std::FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    // C requires repositioning between writing and reading a stream; this also starts the read at
    // the first byte.
    std::rewind(f);
    Document* a = doc_read_stream(f, 0);
    Document* b = read(text);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(lines_of(a), lines_of(b));
    EXPECT_STREQ(doc_title(a), "T");
    doc_release(a);
    doc_release(b);
    std::fclose(f);

    StringCursor cursor{reinterpret_cast<const unsigned char*>(text.data()), static_cast<long>(text.size())};
    Document* c = doc_read(string_getc, &cursor, 0);
    Document* d = read(text);
    EXPECT_EQ(lines_of(c), lines_of(d));
    doc_release(c);
    doc_release(d);
}

TEST(DocumentRelease, IgnoresNullAndForeignRecords) {
    doc_release(nullptr);
    Document fake{};
    // The record is on the stack with a wrong magic, so release must turn back before it follows
    // lines or frees anything.
    fake.magic = 0x12345678;
    fake.lines = reinterpret_cast<SourceLine*>(0x1); // would crash if touched
    doc_release(&fake);
    EXPECT_EQ(fake.magic, 0x12345678u);
    EXPECT_EQ(doc_title(nullptr), nullptr);
}

TEST(DocumentRelease, ManyLinesAndDeepTrees) {
    std::string text(1000000, '\n');
    Document* doc = read(text);
    ASSERT_NE(doc, nullptr);
    // A tree a million levels deep, hung on the document by hand.
    Block* top = nullptr;
    // The first block made ends up deepest. A release that called itself once per level could run
    // out of stack here.
    for (int i = 0; i < 1000000; ++i) {
        Block* b = static_cast<Block*>(mem_zalloc(sizeof(Block)));
        b->children = top;
        top = b;
    }
    doc->tree = top;
    doc_release(doc);
}

} // namespace
} // namespace varnel
