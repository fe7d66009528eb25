// The flag listing in both forms: names, on/off marks, the table layout,
// and bits that have no name.
#include <gtest/gtest.h>

#include <string>

#include "services/services.hpp"
#include "stream_capture.hpp"

namespace varnel {
namespace {

using testing::StreamCapture;

// A flag word is rendered into a captured stream and compared with a complete expected listing, so
// order, spacing and marks are all checked at once. The four long constants hold the two extremes,
// no bits and all named bits, in the plain and the table form. The first test compares them with
// this helper's output, and the last one reuses them for the listing made from a context. Mixed
// flag words have their expected text written beside them.
std::string listing(FlagWord flags, int html_form) {
    StreamCapture out;
    flags_write_list(out.stream(), flags, html_form);
    return out.text();
}

// The low 23 bits, one for each name in the listings below.
constexpr FlagWord ALL_PUBLIC = 0x007FFFFF;

// A "!" marks a feature that is off, not a bit that is clear. LINKS is governed by NO_LINKS, so
// with no bits set it is on and unmarked, while TOC is off and marked.
const std::string plain_none =
    " LINKS IMAGE PANTS HTML !STRICT !TAGTEXT EXT !CDATA SUPERSCRIPT RELAXED TABLES"
    " STRIKETHROUGH !TOC !VNL_1_COMPAT !AUTOLINK !SAFELINK HEADER !TABSTOP DIVQUOTE"
    " ALPHALIST DLIST !FOOTNOTE STYLE";
// With all the bits set, each mark is the reverse of the one above.
const std::string plain_all =
    " !LINKS !IMAGE !PANTS !HTML STRICT TAGTEXT !EXT CDATA !SUPERSCRIPT !RELAXED !TABLES"
    " !STRIKETHROUGH TOC VNL_1_COMPAT AUTOLINK SAFELINK !HEADER TABSTOP !DIVQUOTE"
    " !ALPHALIST !DLIST FOOTNOTE !STYLE";

// Names are set two to a row, so 23 names fill 11 rows and leave STYLE alone in a twelfth with a
// single cell. Here <s> plays the part that "!" has in the plain form.
const std::string html_none = "<table class=\"vnl_flags_are\">\n"
                              " <tr><td>LINKS</td><td>IMAGE</td></tr>\n"
                              " <tr><td>PANTS</td><td>HTML</td></tr>\n"
                              " <tr><td><s>STRICT</s></td><td><s>TAGTEXT</s></td></tr>\n"
                              " <tr><td>EXT</td><td><s>CDATA</s></td></tr>\n"
                              " <tr><td>SUPERSCRIPT</td><td>RELAXED</td></tr>\n"
                              " <tr><td>TABLES</td><td>STRIKETHROUGH</td></tr>\n"
                              " <tr><td><s>TOC</s></td><td><s>VNL_1_COMPAT</s></td></tr>\n"
                              " <tr><td><s>AUTOLINK</s></td><td><s>SAFELINK</s></td></tr>\n"
                              " <tr><td>HEADER</td><td><s>TABSTOP</s></td></tr>\n"
                              " <tr><td>DIVQUOTE</td><td>ALPHALIST</td></tr>\n"
                              " <tr><td>DLIST</td><td><s>FOOTNOTE</s></td></tr>\n"
                              " <tr><td>STYLE</td></tr>\n"
                              "</table>\n";
const std::string html_all = "<table class=\"vnl_flags_are\">\n"
                             " <tr><td><s>LINKS</s></td><td><s>IMAGE</s></td></tr>\n"
                             " <tr><td><s>PANTS</s></td><td><s>HTML</s></td></tr>\n"
                             " <tr><td>STRICT</td><td>TAGTEXT</td></tr>\n"
                             " <tr><td><s>EXT</s></td><td>CDATA</td></tr>\n"
                             " <tr><td><s>SUPERSCRIPT</s></td><td><s>RELAXED</s></td></tr>\n"
                             " <tr><td><s>TABLES</s></td><td><s>STRIKETHROUGH</s></td></tr>\n"
                             " <tr><td>TOC</td><td>VNL_1_COMPAT</td></tr>\n"
                             " <tr><td>AUTOLINK</td><td>SAFELINK</td></tr>\n"
                             " <tr><td><s>HEADER</s></td><td>TABSTOP</td></tr>\n"
                             " <tr><td><s>DIVQUOTE</s></td><td><s>ALPHALIST</s></td></tr>\n"
                             " <tr><td><s>DLIST</s></td><td>FOOTNOTE</td></tr>\n"
                             " <tr><td><s>STYLE</s></td></tr>\n"
                             "</table>\n";

TEST(FlagListing, BothFormsForNoBitsAndAllBits) {
    struct Case {
        FlagWord flags;
        int html_form;
        const std::string& expected;
    };
    // 0xFF800000 is the complement of ALL_PUBLIC, so it must list like 0, and 0xFFFFFFFF like
    // ALL_PUBLIC itself.
    const Case cases[] = {
        {0, 0, plain_none},
        {ALL_PUBLIC, 0, plain_all},
        {0, 1, html_none},
        {ALL_PUBLIC, 1, html_all},
        // Bits without a name change nothing, the internal TEXT_ONLY included.
        {0xFF800000u, 0, plain_none},
        {0xFFFFFFFFu, 0, plain_all},
        {TEXT_ONLY, 1, html_none},
        {0xFFFFFFFFu, 7, html_all}, // any nonzero switch selects the table
    };
    for (const Case& c : cases)
        EXPECT_EQ(listing(c.flags, c.html_form), c.expected)
            << std::hex << c.flags << " form " << c.html_form;
}

TEST(FlagListing, SingleBitsMarkOnlyTheirOwnName) {
    struct Case {
        FlagWord flags;
        std::string plain;
    };
    // Each case pairs a bit that turns a feature off with one that turns a feature on. NO_LINKS
    // adds the "!" to LINKS and TOC loses its own, while the other 21 names stay as in plain_none.
    const Case cases[] = {
        {NO_LINKS | TOC, " !LINKS IMAGE PANTS HTML !STRICT !TAGTEXT EXT !CDATA SUPERSCRIPT RELAXED TABLES"
                         " STRIKETHROUGH TOC !VNL_1_COMPAT !AUTOLINK !SAFELINK HEADER !TABSTOP DIVQUOTE"
                         " ALPHALIST DLIST !FOOTNOTE STYLE"},
        {NO_STYLE | FOOTNOTE, " LINKS IMAGE PANTS HTML !STRICT !TAGTEXT EXT !CDATA SUPERSCRIPT RELAXED TABLES"
                              " STRIKETHROUGH !TOC !VNL_1_COMPAT !AUTOLINK !SAFELINK HEADER !TABSTOP DIVQUOTE"
                              " ALPHALIST DLIST FOOTNOTE !STYLE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(listing(c.flags, 0), c.plain) << std::hex << c.flags;
}

TEST(FlagListing, ContextFormListsTheContextFlags) {
    // Apart from the flags the context is zeroed, so the listing can depend on nothing else in it.
    InlineContext ctx{};
    ctx.flags = ALL_PUBLIC;
    for (int form : {0, 1}) {
        StreamCapture out;
        flags_write_context(out.stream(), &ctx, form);
        EXPECT_EQ(out.text(), form ? html_all : plain_all);

        StreamCapture none;
        // A null context writes nothing in either form, not even an empty table.
        flags_write_context(none.stream(), nullptr, form);
        EXPECT_EQ(none.text(), "");
    }
}

} // namespace
} // namespace varnel
