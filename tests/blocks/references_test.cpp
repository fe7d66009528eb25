// Reference and footnote definitions: what is stored, how much text a
// definition consumes, the reference order and lookups through it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blocks/internal.hpp"
#include "support/tree_dump.hpp"

namespace varnel {
namespace {

// Small Markdown strings are compiled through Compiled, which owns one document for a scope; the
// tests then read its reference table and a dump of its block tree. A definition leaves the text
// when it is stored, so the dump shows exactly what was not consumed. The Order test calls the
// comparison directly, without a document, and the last test relies on that same comparison to
// check the compiled table's sorting and to search it.
struct Compiled {
    Document* doc;
    explicit Compiled(const std::string& text, FlagWord flags = 0)
        : doc(doc_read_string(text.data(), static_cast<int>(text.size()), flags)) {
        doc_compile(doc, flags);
    }
    ~Compiled() { doc_release(doc); }
    // The destructor releases a raw pointer, so a copy would release the same document twice.
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    // The table belongs to the document: the reference is valid only while this object lives.
    const ReferenceTable& refs() const { return *doc->context->refs; }
    std::string tree() const { return testing::dump_tree(doc->tree); }
};

// Goes by size, not by a terminator. A null text gives an empty string, which the footnote row
// needs for its link; its size must then be 0.
std::string text_of(const TextBuffer& b) {
    return std::string(b.text ? b.text : "", static_cast<std::size_t>(b.size));
}

TEST(References, WhatADefinitionHolds) {
    const struct {
        const char* name;
        std::string markdown;
        FlagWord flags;
        const char* tag;
        const char* link;
        const char* title;
        int width;
        int height;
        // Empty when the definition was the whole document.
        const char* tree; // what is left of the document
    } cases[] = {
        {"plain", "[a]: /u\n", 0, "a", "/u", "", 0, 0, ""},
        {"double quotes", "[a]: /u \"T\"\n", 0, "a", "/u", "T", 0, 0, ""},
        {"parentheses", "[a]: /u (T)\n", 0, "a", "/u", "T", 0, 0, ""},
        {"apostrophes", "[a]: /u 'T'\n", 0, "a", "/u", "T", 0, 0, ""},
        {"inner quotes run to the last", "[a]: /u \"x \"y\" z\" tail\n", 0, "a", "/u", "x \"y\" z", 0, 0, ""},
        {"unclosed title is empty", "[a]: /u \"T\n", 0, "a", "/u", "", 0, 0, ""},
        {"size", "[a]: /img.png =100x50\n", 0, "a", "/img.png", "", 100, 50, ""},
        {"width only", "[a]: /i =100\n", 0, "a", "/i", "", 100, 0, ""},
        {"height only is nothing", "[a]: /i =x50\n", 0, "a", "/i", "", 0, 0, ""},
        {"size then title", "[a]: /i =3x4 \"T\"\n", 0, "a", "/i", "T", 3, 4, ""},
        {"empty link", "[a]:\n", 0, "a", "", "", 0, 0, ""},
        {"link kept as written", "[Foo Bar]:   <http://x/?a=1&b>  \n", 0, "Foo Bar", "<http://x/?a=1&b>", "",
         0, 0, ""},
        {"title on the next line", "[a]: /u\n   \"T\"\nafter\n", 0, "a", "/u", "T", 0, 0,
         "GROUP\n  PARAGRAPH align=1 [\"after\"]\n"},
        {"unindented title line stays text", "[a]: /u\n\"T\"\n", 0, "a", "/u", "", 0, 0,
         "GROUP\n  PARAGRAPH align=1 [\"\\\"T\\\"\"]\n"},
        {"footnote", "[^1]: Some text\nnext\n", FOOTNOTE, "^1", "", "Some text", 0, 0,
         "GROUP\n  PARAGRAPH align=1 [\"next\"]\n"},
        {"footnote without FOOTNOTE is a link", "[^1]: Some text\n", 0, "^1", "Some", "", 0, 0, ""},
        {"indented by three", "   [a]: /u\n", 0, "a", "/u", "", 0, 0, ""},
    };
    for (const auto& c : cases) {
        Compiled d(c.markdown, c.flags);
        // Guards items[0] below. A failed ASSERT leaves the whole test, so later rows do not run.
        ASSERT_EQ(d.refs().count, 1) << c.name;
        const Reference& r = d.refs().items[0];
        EXPECT_EQ(text_of(r.tag), c.tag) << c.name;
        EXPECT_EQ(text_of(r.link), c.link) << c.name;
        EXPECT_EQ(text_of(r.title), c.title) << c.name;
        EXPECT_EQ(r.width, c.width) << c.name;
        EXPECT_EQ(r.height, c.height) << c.name;
        // Compiling alone sets neither the number nor the flags, even in the footnote row.
        EXPECT_EQ(r.note_number, 0) << c.name;
        EXPECT_EQ(r.flags, 0) << c.name;
        // Tags and the links of link definitions are usable as C strings;
        // a footnote definition stores no link at all.
        ASSERT_NE(r.tag.text, nullptr) << c.name;
        EXPECT_EQ(r.tag.text[r.tag.size], 0) << c.name;
        // The row's flags decide, not its tag: "[^1]" compiled without FOOTNOTE is a link
        // definition and must have link text.
        if (c.flags & FOOTNOTE) {
            EXPECT_EQ(r.link.text, nullptr) << c.name;
        } else {
            ASSERT_NE(r.link.text, nullptr) << c.name;
            EXPECT_EQ(r.link.text[r.link.size], 0) << c.name;
        }
        EXPECT_EQ(d.tree(), c.tree) << c.name;
    }
}

// A link's end is found many bytes at a time: links of every length across
// several such steps, ended by a space or a tab before a title or by the
// line's end, with bytes above 0x7F in them.
TEST(References, LongLinksEndAtTheFirstSpace) {
    // Sixteen bytes with no space or tab among them, so a link cut at any length has no early end.
    // Length 4 stops inside a two-byte UTF-8 character, and length 17 starts over at 'a'.
    const std::string bytes = "ab/\xC3\xA9?=&%-_.:~\x80\xFF";
    const char* ends[] = {" \"T\"", "\t\"T\"", "  (T)", "\t 'T'", "", "   "};
    for (int size = 1; size <= 100; ++size) {
        std::string link;
        for (int i = 0; i < size; ++i)
            link += bytes[static_cast<std::size_t>(i) % bytes.size()];
        for (const char* end : ends) {
            const std::string markdown = "[a]: " + link + end + "\nafter\n";
            Compiled d(markdown);
            ASSERT_EQ(d.refs().count, 1) << size << " " << end;
            const Reference& r = d.refs().items[0];
            EXPECT_EQ(text_of(r.link), link) << size;
            // The last two endings hold no 'T' and so expect an empty title.
            EXPECT_EQ(text_of(r.title), std::strchr(end, 'T') ? "T" : "") << size << " " << end;
            EXPECT_EQ(d.tree(), "GROUP\n  PARAGRAPH align=1 [\"after\"]\n") << size << " " << end;
        }
    }
}

TEST(References, WhereDefinitionsAreNotSeen) {
    // In turn: inside a quote, indented by four spaces (three are still accepted above), inside an
    // HTML block, and with a space before the colon.
    const char* texts[] = {"> [a]: /u\n", "    [a]: /u\n", "<div>\n[a]: /u\n</div>\n", "[a] : /u\n"};
    for (const char* t : texts) {
        Compiled d(t);
        EXPECT_EQ(d.refs().count, 0) << t;
    }
}

TEST(References, Order) {
    // Borrows the literal without copying; the cast only satisfies the field's type, so the
    // comparison must not write through it.
    auto key = [](const char* s) {
        return TextBuffer{const_cast<char*>(s), static_cast<int>(std::strlen(s)), 0};
    };
    const struct {
        const char* a;
        const char* b;
        // Only the sign counts, not the size of the result. A tab equals a space, but two spaces
        // do not equal one. This is not plain byte order: there "foo  bar" would come first, its
        // second space (32) being below 'b' (98).
        int sign;
    } cases[] = {
        {"Foo Bar", "foo bar", 0},
        {"foo\tbar", "foo bar", 0},
        {"foo  bar", "foo bar", 1},
        {"ab", "abc", -1},
        {"abd", "abc", 1},
        {"a", "B", -1},
        {"\xC3", "a", -1}, // bytes from 0x80 sort before all others
        {"", "", 0},
    };
    for (const auto& c : cases) {
        TextBuffer a = key(c.a), b = key(c.b);
        int got = ref_compare(&a, &b);
        int sign = got < 0 ? -1 : got > 0 ? 1 : 0;
        EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, or sorting and binary search would disagree.
        int back = ref_compare(&b, &a);
        EXPECT_EQ(back < 0 ? -1 : back > 0 ? 1 : 0, -c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(ref_title_close('"'), '"');
    EXPECT_EQ(ref_title_close('\''), '\'');
    EXPECT_EQ(ref_title_close('('), ')');
    // 0 means the character opens no title.
    EXPECT_EQ(ref_title_close('['), 0);
    EXPECT_EQ(ref_title_close(0), 0);
}

TEST(References, TableIsSortedAndSearchable) {
    std::string text;
    std::vector<std::string> names;
    for (int i = 0; i < 250; ++i) {
        // 7919 shares no factor with 1000, so the 250 numbers are distinct, and they arrive
        // unsorted: 0, 919, 838, 757.
        std::string name = "Name " + std::to_string((i * 7919) % 1000);
        names.push_back(name);
        text += "[" + name + "]: /u" + std::to_string(i) + "\n";
    }
    // These tags compare equal, yet both are kept: 250 + 2 = 252.
    text += "[dup]: /one\n[DUP]: /two\n";
    Compiled d(text);
    const ReferenceTable& t = d.refs();
    ASSERT_EQ(t.count, 252);
    EXPECT_EQ(t.capacity % 100, 0);
    for (int i = 1; i < t.count; ++i)
        EXPECT_LE(ref_compare(&t.items[i - 1].tag, &t.items[i].tag), 0) << i;
    // bsearch passes the key first and the element second, hence the two different casts.
    auto cmp = [](const void* k, const void* r) {
        return ref_compare(static_cast<const TextBuffer*>(k), &static_cast<const Reference*>(r)->tag);
    };
    for (const std::string& name : names) {
        std::string lower = name;
        for (char& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Points into lower, which must outlive the search.
        TextBuffer k{lower.data(), static_cast<int>(lower.size()), 0};
        auto* found = static_cast<const Reference*>(
            std::bsearch(&k, t.items, static_cast<std::size_t>(t.count), sizeof(Reference), cmp));
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(ref_compare(&found->tag, &k), 0);
    }
    TextBuffer dup{const_cast<char*>("Dup"), 3, 0};
    auto* found = static_cast<const Reference*>(
        std::bsearch(&dup, t.items, static_cast<std::size_t>(t.count), sizeof(Reference), cmp));
    ASSERT_NE(found, nullptr);
    // With equal keys, bsearch may return either one.
    EXPECT_TRUE(text_of(found->link) == "/one" || text_of(found->link) == "/two");
    // Seven bytes, both spaces included; the generated names have a single space, so none can
    // match.
    TextBuffer missing{const_cast<char*>("name  1"), 7, 0};
    EXPECT_EQ(std::bsearch(&missing, t.items, static_cast<std::size_t>(t.count), sizeof(Reference), cmp),
              nullptr);
}

} // namespace
} // namespace varnel
