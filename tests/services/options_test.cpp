// Flag keywords: keyword lists applied to a flag word, number reading and
// the two listings, through the C++ and the C interface alike.
#include <gtest/gtest.h>

#include <string>

#include "services/services.hpp"
#include "stream_capture.hpp"
#include "varnel/varnel.h"

namespace varnel {
namespace {

using testing::StreamCapture;

// Each table row runs through a C++ function and its varnel_ counterpart, so a difference between
// the two interfaces fails on the row that shows it. Keyword lists are judged both by the result
// and by the flag word left behind, and numbers by the unsigned word they become. The listings are
// captured from a FILE* and compared as text, after which the option table is read again to show
// that printing it sorted has not rearranged it.
TEST(FlagKeywords, ListsApplyLeftToRight) {
    struct Case {
        const char* list;
        FlagWord start;
        FlagWord want;
        // 0 marks a list that was refused, yet want still counts then: keywords ahead of the bad
        // one stay applied, so toc,bogus,footnotes leaves TOC set.
        int result;
    };
    const Case cases[] = {
        {"toc", 0, TOC, 1},
        {"toc,,footnotes", 0, TOC | FOOTNOTE, 1},
        {",toc,", 0, TOC, 1},
        {"", 0x1234, 0x1234, 1},
        {"image", NO_IMAGE, 0, 1}, // inverted rows clear their bit
        {"noimage", 0, NO_IMAGE, 1},
        {"-image", 0, NO_IMAGE, 1},
        {"NoImage", 0, NO_IMAGE, 1},
        {"+image", NO_IMAGE, 0, 1},
        {"+nolinks", 0, 0, 0}, // one prefix only
        {"relax", STRICT, 0, 1},
        {"norelax", 0, STRICT, 1},
        {"TOC,-toc", 0, 0, 1},
        {"toc,bogus,footnotes", 0, TOC, 0}, // stops at the unknown keyword
        {"no", 0, 0, 0},
        {"?", 0, 0, 0},
        {"to", 0, 0, 0}, // no abbreviations
        {"fencedcode,FrontMatter", 0, FENCED_CODE | FRONT_MATTER, 1},
        {"nofencedcode", FENCED_CODE | TOC, TOC, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        FlagWord flags = c.start;
        EXPECT_EQ(opt_apply_list(c.list, &flags), c.result);
        EXPECT_EQ(flags, c.want);
        varnel_flags c_flags = c.start;
        EXPECT_EQ(varnel_opt_apply_list(c.list, &c_flags), c.result);
        EXPECT_EQ(c_flags, c.want);
    }
    // A null list behaves like an empty one and succeeds without changing the word, while a null
    // word is refused even for a known keyword.
    FlagWord flags = 7;
    EXPECT_EQ(opt_apply_list(nullptr, &flags), 1);
    EXPECT_EQ(flags, 7u);
    EXPECT_EQ(opt_apply_list("toc", nullptr), 0);
}

TEST(FlagKeywords, NumbersSaturateToSignedWords) {
    struct Case {
        const char* text;
        // Reading is signed, storing unsigned: -1 keeps its bit pattern 0xFFFFFFFF, but a positive
        // 0xFFFFFFFF exceeds the signed maximum and stops at 0x7FFFFFFF.
        FlagWord want;
    };
    const Case cases[] = {
        {"0x1000", 0x1000},
        {"4096", 4096},
        {"010", 8},
        {"  +12abc", 12},
        {"junk", 0},
        {"-1", 0xFFFFFFFFu},
        {"0xFFFFFFFF", 0x7FFFFFFFu},
        {"-99999999999", 0x80000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(opt_read_number(c.text), c.want);
        EXPECT_EQ(varnel_opt_read_number(c.text), c.want);
    }
    EXPECT_EQ(opt_read_number(nullptr), 0u);
}

TEST(FlagKeywords, ListingsLeaveTheTableInSearchOrder) {
    StreamCapture by_keyword, by_value, c_by_value;
    opt_show_table(by_keyword.stream(), TableOrder::BY_KEYWORD);
    opt_show_table(by_value.stream(), TableOrder::BY_VALUE);
    varnel_opt_show_table(c_by_value.stream(), 1);
    // rfind with position 0 can match only at the start, so this pins the first line alone.
    EXPECT_EQ(by_keyword.text().rfind("             1.0 : markdown 1.0 compatibility\n", 0), 0u);
    EXPECT_EQ(by_value.text().rfind("00000001 : disable links\n", 0), 0u);
    EXPECT_EQ(c_by_value.text(), by_value.text());
    // Search order is still table order: "tabstop" first, "frontmatter" last.
    EXPECT_STREQ(flag_options[0].name, "tabstop");
    EXPECT_STREQ(flag_options[FLAG_OPTION_COUNT - 1].name, "frontmatter");

    int count = 0;
    const varnel_flag_option* rows = varnel_flag_options(&count);
    // Must stop the test on a mismatch, because the loop indexes flag_options with this count.
    ASSERT_EQ(count, FLAG_OPTION_COUNT);
    for (int i = 0; i < count; ++i) {
        EXPECT_STREQ(rows[i].name, flag_options[i].name);
        EXPECT_EQ(rows[i].flag, flag_options[i].flag);
    }
}

} // namespace
} // namespace varnel
