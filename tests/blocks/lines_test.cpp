// Line tests: shapes, rules, headers, list starts with their clips,
// definition-list terms, reference definitions, divquote markers, tables.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "blocks/internal.hpp"

namespace varnel {
namespace {

// A chain of lines made the way the reader makes them; freed on scope exit.
struct Lines {
    SourceLine* first = nullptr;
    // The first line is stored in first and each later one in the next field of the line before
    // it, so the order of the strings is kept.
    explicit Lines(const std::vector<std::string>& texts) {
        SourceLine* last = nullptr;
        for (const std::string& t : texts) {
            SourceLine* line = line_new(t.data(), static_cast<int>(t.size()));
            (last ? last->next : first) = line;
            last = line;
        }
    }
    ~Lines() { line_free_list(first); }
    // The destructor frees the chain, so a copy would free the same lines a second time.
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;
};

// A rule needs at least three marks of one kind. Blanks may stand between stars, dashes and
// underscores but not between equals signs, and trailing blanks do no harm. Four leading blanks
// make the line code, and then it is no rule.
TEST(LineTests, RulesAndCode) {
    const struct {
        const char* text;
        bool rule;
        bool code;
    } cases[] = {
        {"***", true, false},      {"* * *", true, false},    {"---", true, false},
        {"- - -", true, false},    {"___", true, false},      {"===", true, false},
        {"**", false, false},      {"= = =", false, false},   {"-*-", false, false},
        {"    ***", false, true},  {"   ***  ", true, false}, {"--", false, false},
        {"_ _ _ x", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        Lines l({c.text});
        EXPECT_EQ(line_is_rule(l.first), c.rule) << '"' << c.text << '"';
        EXPECT_EQ(line_is_code(l.first), c.code) << '"' << c.text << '"';
    }
    EXPECT_FALSE(line_is_rule(nullptr));
}

// The first question about "x---" stores a shape that is no rule. Without clearing it, the line
// would go on being judged by that shape after its text has become "---".
TEST(LineTests, ShapeIsCachedAndRescannedWhenCleared) {
    Lines l({"x---"});
    EXPECT_FALSE(line_is_rule(l.first));
    line_remove_prefix(l.first, 1); // clears the cached shape
    // The indentation is stored apart from the shape, so code that cuts a line has to set it again
    // itself.
    l.first->indent = line_indent_of(l.first);
    EXPECT_TRUE(line_is_rule(l.first));
    EXPECT_EQ(l.first->shape, SHAPE_DASHES);
}

// An underline may be indented by three blanks but not by four, and its marks must stand together:
// "- -" is a rule but underlines nothing. A hash header needs the hash in the first column and
// something after it, though no blank between them.
TEST(LineTests, Headers) {
    const struct {
        std::vector<std::string> lines;
        bool header;
        HeaderStyle style;
    } cases[] = {
        {{"Title", "="}, true, HEADER_UNDERLINE},
        {{"Title", "    ==="}, false, HEADER_HASH},
        {{"Title", "   ---"}, true, HEADER_UNDERLINE},
        {{"Title", "- -"}, false, HEADER_HASH},
        {{"#"}, false, HEADER_HASH},
        {{"#x"}, true, HEADER_HASH},
        {{" # x"}, false, HEADER_HASH},
        {{"## A ##"}, true, HEADER_HASH},
    };
    for (const auto& c : cases) {
        Lines l(c.lines);
        // Starts from the style that is not expected, so a call that finds a header but forgets to
        // store its style fails below. Rows without a header do not have their style checked.
        HeaderStyle style =
            c.header ? (c.style == HEADER_HASH ? HEADER_UNDERLINE : HEADER_HASH) : HEADER_HASH;
        EXPECT_EQ(line_is_header(l.first, &style), c.header) << c.lines[0];
        if (c.header) {
            EXPECT_EQ(style, c.style) << c.lines[0];
        }
    }
}

// A marker needs a blank or the end of the line after it, so "12.x" starts nothing; a bullet alone
// starts nothing either, while "1." does. Numbers may have a sign, and letters count only singly.
// STRICT turns off alphabetic and definition lists but leaves numbered ones.
TEST(LineTests, ListStarts) {
    const struct {
        std::vector<std::string> lines;
        FlagWord flags;
        ListStart start;
        // Compared only for START_LIST; the definition list rows carry BLOCK_NONE as a filler.
        BlockKind kind;
        // The column where the item's content starts, at most 4. "1. x" gives 3, "   * x" has its
        // content in column 5 and gives 4, and "1.    x" with content in column 6 also gives 4. A
        // definition has 4.
        int clip;
    } cases[] = {
        {{"* x"}, 0, START_LIST, BLOCK_BULLET_LIST, 2},
        {{"+ x"}, 0, START_LIST, BLOCK_BULLET_LIST, 2},
        {{"- x"}, 0, START_LIST, BLOCK_BULLET_LIST, 2},
        {{"- x", "---"}, 0, START_NONE, BLOCK_NONE, 0}, // a header
        {{"*x"}, 0, START_NONE, BLOCK_NONE, 0},
        {{"*"}, 0, START_NONE, BLOCK_NONE, 0},
        {{"12. x"}, 0, START_LIST, BLOCK_NUMBER_LIST, 4},
        {{"-5. x"}, 0, START_LIST, BLOCK_NUMBER_LIST, 4},
        {{"+7. x"}, 0, START_LIST, BLOCK_NUMBER_LIST, 4},
        {{"1. x"}, 0, START_LIST, BLOCK_NUMBER_LIST, 3},
        {{"1."}, 0, START_LIST, BLOCK_NUMBER_LIST, 2},
        {{"1.2. x"}, 0, START_NONE, BLOCK_NONE, 0},
        {{"12.x"}, 0, START_NONE, BLOCK_NONE, 0},
        {{"-. x"}, 0, START_NONE, BLOCK_NONE, 0},
        {{"a. x"}, 0, START_LIST, BLOCK_ALPHA_LIST, 3},
        {{"a."}, 0, START_LIST, BLOCK_ALPHA_LIST, 2},
        {{"a. x"}, NO_ALPHALIST, START_NONE, BLOCK_NONE, 0},
        {{"a. x"}, STRICT, START_NONE, BLOCK_NONE, 0},
        {{"ab. x"}, 0, START_NONE, BLOCK_NONE, 0},
        {{"1. x"}, STRICT, START_LIST, BLOCK_NUMBER_LIST, 3},
        {{"   * x"}, 0, START_LIST, BLOCK_BULLET_LIST, 4},
        {{"1.    x"}, 0, START_LIST, BLOCK_NUMBER_LIST, 4},
        {{"*     x"}, 0, START_LIST, BLOCK_BULLET_LIST, 4},
        {{"=Term=", "    Def"}, 0, START_DEFLIST, BLOCK_NONE, 4},
        {{"=Term=", "    "}, 0, START_DEFLIST, BLOCK_NONE, 4},
        {{"=Term=", "Def"}, 0, START_NONE, BLOCK_NONE, 0},
        {{"=Term=", "", "    Def"}, 0, START_NONE, BLOCK_NONE, 0},
        {{"=Term=", "    Def"}, NO_DLIST, START_NONE, BLOCK_NONE, 0},
        {{"=Term=", "    Def"}, STRICT, START_NONE, BLOCK_NONE, 0},
        {{"===", "    Def"}, 0, START_NONE, BLOCK_NONE, 0}, // a rule
        {{"=="}, 0, START_NONE, BLOCK_NONE, 0},
    };
    for (const auto& c : cases) {
        Lines l(c.lines);
        // No row expects -1, so a list start that leaves the clip unset is noticed.
        int clip = -1;
        BlockKind kind = BLOCK_NONE;
        ListStart got = line_list_start(l.first, c.flags, &clip, &kind);
        EXPECT_EQ(got, c.start) << c.lines[0] << " flags " << c.flags;
        if (got == START_LIST) {
            EXPECT_EQ(kind, c.kind) << c.lines[0];
        }
        if (got != START_NONE) {
            EXPECT_EQ(clip, c.clip) << c.lines[0];
        }
    }
}

TEST(LineTests, DeflistTermsFindsTheLastTerm) {
    Lines l({"=A=", "=B=", "    Def"});
    // The answer is the last term of the run, the line just before the definition, and not the
    // definition itself.
    EXPECT_EQ(line_deflist_terms(l.first), l.first->next);
    Lines none({"=A=", "=B=", "Def"});
    EXPECT_EQ(line_deflist_terms(none.first), nullptr);
    // Asking from the middle of a run must agree with asking from its start.
    EXPECT_EQ(line_deflist_terms(none.first->next), nullptr);
    // A term that ends the chain has no line after it to hold a definition.
    Lines last({"=A="});
    EXPECT_EQ(line_deflist_terms(last.first), nullptr);
}

TEST(LineTests, LongTermRunsAreScannedLinearly) {
    // Every line of a long run of terms asked in turn, as a paragraph inside
    // a list item asks: must not rescan the run each time.
    std::vector<std::string> texts(200000, "=t=");
    // An unindented line closes the run, so none of the 200,000 terms has a definition and each
    // question must be answered with no. Walking to the end of the run each time would take about
    // 20 billion steps.
    texts.push_back("x");
    Lines l(texts);
    auto t0 = std::chrono::steady_clock::now();
    int starts = 0;
    for (SourceLine* line = l.first; line; line = line->next) {
        int clip = 0;
        BlockKind kind = BLOCK_NONE;
        // The comparison adds 1 for each line that starts a list and 0 otherwise.
        starts += line_list_start(line, 0, &clip, &kind) != START_NONE;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_EQ(starts, 0);
    EXPECT_LT(ms.count(), 2000);
}

TEST(LineTests, ParagraphStops) {
    Lines l({"para", "* x"});
    // The second argument decides only about the list start here: with true "* x" stays in the
    // paragraph, with false it ends it. A quote, a header and a blank line end the paragraph even
    // with true.
    EXPECT_FALSE(line_stops_paragraph(l.first->next, true, 0));
    EXPECT_TRUE(line_stops_paragraph(l.first->next, false, 0));
    Lines q({"> x"});
    EXPECT_TRUE(line_stops_paragraph(q.first, true, 0));
    // The title is asked about, not the dashes: it counts as a header because of the line after
    // it.
    Lines h({"Title", "---"});
    EXPECT_TRUE(line_stops_paragraph(h.first, true, 0));
    Lines b({"   "});
    EXPECT_TRUE(line_stops_paragraph(b.first, true, 0));
}

// The bracket may be indented by up to three blanks, and the colon must follow the closing bracket
// directly. The label and the target may both be empty, but a second opening bracket inside the
// label rules the line out.
TEST(LineTests, ReferenceDefinitions) {
    const struct {
        const char* text;
        bool yes;
    } cases[] = {
        {"[x]: y", true},     {"   [x]: y", true}, {"    [x]: y", false}, {"[x] : y", false},
        {"[a[b]: y", false},  {"[x]:", true},      {"[]: y", true},       {"[x]", false},
        {"[^1]: note", true}, {"x [a]: y", false},
    };
    for (const auto& c : cases) {
        Lines l({c.text});
        EXPECT_EQ(line_is_refdef(l.first), c.yes) << c.text;
    }
}

// The closing percent sign must be the last byte, so one trailing blank spoils the marker, and a
// prefix such as "id:" needs a name after it.
TEST(LineTests, DivquoteMarkers) {
    const struct {
        const char* text;
        // Byte at which the marker is looked for, with blanks skipped from there. Start 1 steps
        // over the ">" of ">%note%"; in " >%note%" it lands on the ">" itself, so there is no
        // marker.
        int start;
        FlagWord flags;
        bool yes;
    } cases[] = {
        {"%note%", 0, 0, true},
        {"%class:note%", 0, 0, true},
        {"%ID:top-1%", 0, 0, true},
        {"%Class:_x%", 0, 0, true},
        {"  %note%", 0, 0, true},
        {"%1note%", 0, 0, false},
        {"%id:%", 0, 0, false},
        {"%%", 0, 0, false},
        {"%note% ", 0, 0, false},
        {"%no te%", 0, 0, false},
        {"%note%", 0, NO_DIVQUOTE, false},
        {"%note%", 0, STRICT, false},
        {">%note%", 1, 0, true},
        {">  %note%", 1, 0, true},
        {" >%note%", 1, 0, false},
        {"%", 0, 0, false},
        {"%class:%", 0, 0, false},
    };
    for (const auto& c : cases) {
        Lines l({c.text});
        EXPECT_EQ(line_is_divquote_marker(l.first, c.start, c.flags), c.yes) << c.text;
    }
    // The length includes the colon and ignores case; without the colon, as in "idx", it is 0.
    EXPECT_EQ(label_prefix_length("id:x"), 3);
    EXPECT_EQ(label_prefix_length("CLASS:x"), 6);
    EXPECT_EQ(label_prefix_length("cla"), 0);
    EXPECT_EQ(label_prefix_length("idx"), 0);
}

// A table takes at least three lines: a heading, a line of dashes and one row, each with a bar. If
// the heading begins with a bar, the rows must too.
TEST(LineTests, Tables) {
    const struct {
        std::vector<std::string> lines;
        FlagWord flags;
        bool yes;
    } cases[] = {
        {{"a | b", "--|--", "1 | 2"}, 0, true},
        {{"a | b", "--|-x", "1 | 2"}, 0, false},
        {{"a | b", "--|--"}, 0, false},
        {{"a | b", "--|--", "1 2"}, 0, false},
        {{"a | b", "--|--", "1 | 2"}, NO_TABLES, false},
        {{"a | b", "--|--", "1 | 2"}, STRICT, false},
        {{"| a | b", "|:-|-:|", "| 1 | 2"}, 0, true},
        {{"| a | b", "|--|--", "1 | 2"}, 0, false}, // leading bar missing on a row
        {{"  | a", "|--", " | 1"}, 0, true},        // bar checked at the smaller indent
    };
    for (const auto& c : cases) {
        Lines l(c.lines);
        EXPECT_EQ(lines_form_table(c.flags, l.first), c.yes) << c.lines[0] << " / " << c.lines[1];
    }
}

TEST(LineTests, PositionsAndTrim) {
    // Ten bytes: "ab" at 2 and 3, "cd" at 6 and 7, blanks elsewhere. The word from 2 therefore
    // ends at 4, and the blanks from 8 run to the size, 10.
    Lines l({"  ab  cd  "});
    SourceLine* line = l.first;
    EXPECT_EQ(line_skip_blank(line, 0), 2);
    EXPECT_EQ(line_skip_word(line, 2), 4);
    EXPECT_EQ(line_skip_blank(line, 8), line->size);
    EXPECT_EQ(line_indent_of(line), 2);
    // Only the blanks at the end go, which leaves 8 bytes; the indentation and the inner blanks
    // stay.
    line_trim_end(line);
    EXPECT_EQ(std::string(line->text, line->size), "  ab  cd");
    Lines blanks({"", "   ", "x"});
    EXPECT_TRUE(line_is_blank(blanks.first));
    EXPECT_TRUE(line_is_blank(blanks.first->next));
    EXPECT_TRUE(line_is_blank(nullptr));
    // Passes over lines without bytes as well as lines of blanks and stops at the first one with
    // text.
    EXPECT_EQ(line_skip_empty(blanks.first), blanks.first->next->next);
}

} // namespace
} // namespace varnel
