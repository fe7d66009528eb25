// The headers in a program whose other headers define macros named like the
// flags' short names (windows.h users define STRICT; TOC, CDATA or FOOTNOTE
// are as likely elsewhere): both headers still compile, the macros keep
// their meaning, and the FLAG_ names reach every flag.  Every short name is
// a macro here, of each kind a header might define.
#define NO_LINKS
#define NO_IMAGE
#define NO_PANTS
#define NO_HTML(markup) markup
#define STRICT
#define TAGTEXT
#define NO_EXT
#define CDATA "cdata"
#define NO_SUPERSCRIPT
#define NO_RELAXED
#define NO_TABLES
#define NO_STRIKETHROUGH
#define TOC 1
#define VNL_1_COMPAT
#define AUTOLINK
#define SAFELINK
#define NO_HEADER
#define TABSTOP
#define NO_DIVQUOTE
#define NO_ALPHALIST
#define NO_DLIST
#define FOOTNOTE 2
#define NO_STYLE
#define FENCED_CODE
#define FRONT_MATTER

#include <varnel/varnel.h>
#include <varnel/varnel.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using varnel::FlagWord;

struct NamedFlag {
    FlagWord prefixed;
    varnel_flags c;
};

constexpr NamedFlag NAMED_FLAGS[] = {
    {varnel::FLAG_NO_LINKS, VARNEL_NO_LINKS},
    {varnel::FLAG_NO_IMAGE, VARNEL_NO_IMAGE},
    {varnel::FLAG_NO_PANTS, VARNEL_NO_PANTS},
    {varnel::FLAG_NO_HTML, VARNEL_NO_HTML},
    {varnel::FLAG_STRICT, VARNEL_STRICT},
    {varnel::FLAG_TAGTEXT, VARNEL_TAGTEXT},
    {varnel::FLAG_NO_EXT, VARNEL_NO_EXT},
    {varnel::FLAG_CDATA, VARNEL_CDATA},
    {varnel::FLAG_NO_SUPERSCRIPT, VARNEL_NO_SUPERSCRIPT},
    {varnel::FLAG_NO_RELAXED, VARNEL_NO_RELAXED},
    {varnel::FLAG_NO_TABLES, VARNEL_NO_TABLES},
    {varnel::FLAG_NO_STRIKETHROUGH, VARNEL_NO_STRIKETHROUGH},
    {varnel::FLAG_TOC, VARNEL_TOC},
    {varnel::FLAG_VNL_1_COMPAT, VARNEL_VNL_1_COMPAT},
    {varnel::FLAG_AUTOLINK, VARNEL_AUTOLINK},
    {varnel::FLAG_SAFELINK, VARNEL_SAFELINK},
    {varnel::FLAG_NO_HEADER, VARNEL_NO_HEADER},
    {varnel::FLAG_TABSTOP, VARNEL_TABSTOP},
    {varnel::FLAG_NO_DIVQUOTE, VARNEL_NO_DIVQUOTE},
    {varnel::FLAG_NO_ALPHALIST, VARNEL_NO_ALPHALIST},
    {varnel::FLAG_NO_DLIST, VARNEL_NO_DLIST},
    {varnel::FLAG_FOOTNOTE, VARNEL_FOOTNOTE},
    {varnel::FLAG_NO_STYLE, VARNEL_NO_STYLE},
    {varnel::FLAG_FENCED_CODE, VARNEL_FENCED_CODE},
    {varnel::FLAG_FRONT_MATTER, VARNEL_FRONT_MATTER},
};

// One bit each, bit 0 to bit 24 in order, as in the C header.
constexpr bool one_bit_each() {
    FlagWord expected = 1;
    for (const NamedFlag& flag : NAMED_FLAGS) {
        if (flag.prefixed != expected || flag.c != expected)
            return false;
        expected <<= 1;
    }
    return true;
}
static_assert(one_bit_each());

TEST(FlagNames, MacrosOfTheShortNamesLeaveTheHeadersWhole) {
    // The macros mean what their own headers made them mean.
    EXPECT_EQ(TOC, 1);
    EXPECT_EQ(FOOTNOTE, 2);
    EXPECT_STREQ(CDATA, "cdata");
    EXPECT_EQ(NO_HTML(3), 3);

    const char text[] = "# Head\n\nx[^1]\n\n[^1]: n\n";
    varnel::DocumentPtr doc(varnel::doc_read_string(text, static_cast<int>(std::strlen(text)), 0));
    ASSERT_EQ(varnel::doc_compile(doc.get(), varnel::FLAG_TOC | varnel::FLAG_FOOTNOTE), 1);
    char* html = nullptr;
    int n = varnel::doc_generate_html(doc.get(), &html);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(html, static_cast<std::size_t>(n)),
              "<a name=\"Head\"></a>\n<h1>Head</h1>\n\n"
              "<p>x<sup id=\"fnref:1\"><a href=\"#fn:1\" rel=\"footnote\">1</a></sup></p>\n"
              "<div class=\"footnotes\">\n<hr/>\n<ol>\n<li id=\"fn:1\">\n"
              "<p>n<a href=\"#fnref:1\" rev=\"footnote\">&#8617;</a></p></li>\n</ol>\n</div>\n");
}

} // namespace
