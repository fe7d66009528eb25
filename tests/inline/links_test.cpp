// Links, images, pseudo-protocols, reference and footnote forms, hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "inline/links_fixture.hpp"

namespace varnel::testing {
namespace {

// Brackets in a label nest, and a backslash takes one out of the count. A target does not nest: it
// ends at the first unescaped ")", so "/u(x)y" links to "/u(x" and leaves "y)" as text. A link
// inside a link's label stays literal, since anchors cannot nest. A backslash disappears before a
// parenthesis but is kept before an ordinary letter such as "b".
TEST(LinksInline, LabelsAndTargets) {
    check_rows({
        {"[a](/u)", 0, "<a href=\"/u\">a</a>"},
        {"![a](/i.png)", 0, "<img src=\"/i.png\" alt=\"a\" />"},
        {"[a [b] c](/u)", 0, "<a href=\"/u\">a [b] c</a>"},
        {"[a [b](/v)](/u)", 0, "<a href=\"/u\">a [b](/v)</a>"},
        {"[a\\]b](/u)", 0, "<a href=\"/u\">a]b</a>"},
        {"[a\\[b](/u)", 0, "<a href=\"/u\">a[b</a>"},
        {"[](/u)", 0, "<a href=\"/u\"></a>"},
        {"[a](  /u  )", 0, "<a href=\"/u\">a</a>"},
        {"[a](/u v)", 0, "<a href=\"/u%20v\">a</a>"},
        {"[a](/\xc3\xa9)", 0, "<a href=\"/%C3%A9\">a</a>"},
        {"[a](/u\"v)", 0, "<a href=\"/u%22v\">a</a>"},
        {"[a](/u?x=1&y=2)", 0, "<a href=\"/u?x=1&amp;y=2\">a</a>"},
        {"[a](/u(x)y)", 0, "<a href=\"/u(x\">a</a>y)"},
        {"[a](/u\\(x\\))", 0, "<a href=\"/u(x)\">a</a>"},
        {"[a](/u\\b)", 0, "<a href=\"/u\\b\">a</a>"},
        {"[a]()", 0, "<a href=\"\">a</a>"},
        {"[a]( )", 0, "<a href=\"\">a</a>"},
        {"[a](\n/u\n)", 0, "<a href=\"/u\">a</a>"},
        // No white space between the brackets and the parenthesis.
        {"[a] (/u)", 0, "[a] (/u)"},
        // Unclosed constructs stay text.
        {"[a", 0, "[a"},
        {"![a", 0, "![a"},
        {"[a](/u", 0, "[a](/u"},
        {"[a](", 0, "[a]("},
        {"[a](  ", 0, "[a](  "},
    });
}

// The title's end is the quote that is followed by optional blanks and ")", which is why the inner
// quotes of "x "y" z" belong to the title and come out as &quot;. Titles are escaped but not
// rendered, so "*b*" keeps its stars. In the row ending in "T" x) the second quote is followed by
// "x", so no title is found and blanks and quotes are encoded into the target as %20 and %22.
TEST(LinksInline, Titles) {
    check_rows({
        {"[a](/u \"T\")", 0, "<a href=\"/u\" title=\"T\">a</a>"},
        {"[a](/u 'T')", 0, "<a href=\"/u\" title=\"T\">a</a>"},
        {"[a](/u \"T\"  )", 0, "<a href=\"/u\" title=\"T\">a</a>"},
        {"[a](/u \"x \"y\" z\")", 0, "<a href=\"/u\" title=\"x &quot;y&quot; z\">a</a>"},
        {"[a](/u \"<b>\")", 0, "<a href=\"/u\" title=\"&lt;b&gt;\">a</a>"},
        {"[a](/u \"*b*\")", 0, "<a href=\"/u\" title=\"*b*\">a</a>"},
        // A lone quote is an empty title that is still written; a pair of
        // quotes encloses nothing and writes no attribute.
        {"[a](/u \")", 0, "<a href=\"/u\" title=\"\">a</a>"},
        {"[a](/u \"\")", 0, "<a href=\"/u\">a</a>"},
        // A quote not closed by a quote and ")" is part of the target.
        {"[a](/u \"T)", 0, "<a href=\"/u%20%22T\">a</a>"},
        {"[a](/u \"T\" x)", 0, "<a href=\"/u%20%22T%22%20x\">a</a>"},
        // A title runs to the first quote followed by ")", even past a ")".
        {"[a](/u \"b) c\")", 0, "<a href=\"/u\" title=\"b) c\">a</a>"},
        {"[a](/u 'it\"s')", 0, "<a href=\"/u\" title=\"it&quot;s\">a</a>"},
    });
}

// Angle brackets let a target hold blanks and ")". After the ">" just a title or blanks may come
// before the ")"; otherwise the whole link is refused and its source is scanned again as ordinary
// text. That is why "</u>" then passes through as a tag, while the unclosed "</u" has its "<"
// escaped. In the 1.0 mode the first ")" wins even inside the brackets, so "<a)b>" is cut to "<a"
// and the "<" is dropped as well.
TEST(LinksInline, AngleTargets) {
    check_rows({
        {"[a](</u v>)", 0, "<a href=\"/u%20v\">a</a>"},
        {"[a](</u> \"T\")", 0, "<a href=\"/u\" title=\"T\">a</a>"},
        {"[a](<a\\>b>)", 0, "<a href=\"a>b\">a</a>"},
        {"[a](<a)b>)", 0, "<a href=\"a)b\">a</a>"},
        {"[a](</u> x)", 0, "[a](</u> x)"},
        {"[a](</u)", 0, "[a](&lt;/u)"},
        // Markdown 1.0: up to the first ")", a final ">" dropped.
        {"[a](</u>)", VNL_1_COMPAT, "<a href=\"/u\">a</a>"},
        {"[a](<a)b>)", VNL_1_COMPAT, "<a href=\"a\">a</a>b>)"},
        {"[a](</u v> )", VNL_1_COMPAT, "<a href=\"/u%20v\">a</a>"},
    });
}

// A size stands after the target and before any title, needs white space in front and a lower-case
// "x", and may omit either number. Height is written before width whatever the source order, and a
// zero dimension writes no attribute. A malformed size falls back into the target, but after an
// angle target there is no such fallback and the image is refused. A number too large for an int
// is held at 2147483647.
TEST(LinksInline, ImageSizes) {
    check_rows({
        {"![a](/i.png =10x20)", 0, "<img src=\"/i.png\" height=\"20\" width=\"10\" alt=\"a\" />"},
        {"![a](/i.png =10x)", 0, "<img src=\"/i.png\" width=\"10\" alt=\"a\" />"},
        {"![a](/i.png =x20)", 0, "<img src=\"/i.png\" height=\"20\" alt=\"a\" />"},
        {"![a](/i.png =0x0)", 0, "<img src=\"/i.png\" alt=\"a\" />"},
        {"![a](/i.png =10x20 \"T\")", 0,
         "<img src=\"/i.png\" height=\"20\" width=\"10\" title=\"T\" alt=\"a\" />"},
        {"![a](/i.png =10x20  )", 0, "<img src=\"/i.png\" height=\"20\" width=\"10\" alt=\"a\" />"},
        {"![a](</i.png> =10x20)", 0, "<img src=\"/i.png\" height=\"20\" width=\"10\" alt=\"a\" />"},
        {"![a]( =10x20)", 0, "<img src=\"\" height=\"20\" width=\"10\" alt=\"a\" />"},
        // "=" without white space before it, or without "x", is target text.
        {"![a](/i.png=10x20)", 0, "<img src=\"/i.png=10x20\" alt=\"a\" />"},
        {"![a](/i.png =10)", 0, "<img src=\"/i.png%20=10\" alt=\"a\" />"},
        {"![a](/i.png =10X20)", 0, "<img src=\"/i.png%20=10X20\" alt=\"a\" />"},
        {"![a](/i.png =10x20 z)", 0, "<img src=\"/i.png%20=10x20%20z\" alt=\"a\" />"},
        {"![a](</i.png>=10x20)", 0, "![a](&lt;/i.png>=10x20)"},
        // Only images have sizes.
        {"[a](/u =10x20)", 0, "<a href=\"/u%20=10x20\">a</a>"},
        {"![a](/i =99999999999x1)", 0, "<img src=\"/i\" height=\"1\" width=\"2147483647\" alt=\"a\" />"},
    });
}

// Alt text is the label's source with markup bytes escaped, while a link's label is rendered as
// inline Markdown. Bracket matching does not know about code spans: in "[a `b]` c](/u)" the label
// closes at the "]" inside the backticks, no "(" follows it, and the link is refused. Addresses
// inside a label are not autolinked, which would put an anchor within an anchor.
TEST(LinksInline, AltTextAndLabels) {
    check_rows({
        {"![a *b* `c`](/i)", 0, "<img src=\"/i\" alt=\"a *b* `c`\" />"},
        {"![a \"b\" <c>](/i)", 0, "<img src=\"/i\" alt=\"a &quot;b&quot; &lt;c&gt;\" />"},
        {"![a [b](/v)](/i)", 0, "<img src=\"/i\" alt=\"a [b](/v)\" />"},
        {"[a `b]` c](/u)", 0, "[a <code>b]</code> c](/u)"},
        {"[![i](/i)](/u)", 0, "<a href=\"/u\"><img src=\"/i\" alt=\"i\" /></a>"},
        // A label is a text of its own: a byte that could start a
        // substitution with what follows the label does not here.
        {"[a.](/u)", 0, "<a href=\"/u\">a.</a>"},
        {"[a -](/u)", 0, "<a href=\"/u\">a -</a>"},
        {"[a (c)](/u)", 0, "<a href=\"/u\">a &copy;</a>"},
        {"[a (c](/u)", 0, "<a href=\"/u\">a (c</a>"},
        {"[1/2](/u)", 0, "<a href=\"/u\">&frac12;</a>"},
        {"[a... b](/u)", 0, "<a href=\"/u\">a&hellip; b</a>"},
        {"[www.x.y](/u)", AUTOLINK, "<a href=\"/u\">www.x.y</a>"},
        {"[http://x.y](/u)", AUTOLINK, "<a href=\"/u\">http://x.y</a>"},
    });
}

// Links and images are switched off separately, and a refused construct keeps its source text.
// NO_HTML stops "raw:", which writes markup directly, but not "id:", whose value ends up in an
// attribute.
TEST(LinksInline, Refusals) {
    check_rows({
        {"[a](/u)", NO_LINKS, "[a](/u)"},
        {"![a](/i)", NO_LINKS, "<img src=\"/i\" alt=\"a\" />"},
        {"![a](/i)", NO_IMAGE, "![a](/i)"},
        {"[a](/u)", NO_IMAGE, "<a href=\"/u\">a</a>"},
        {"[b](raw:x)", NO_HTML, "[b](raw:x)"},
        {"[b](id:x)", NO_HTML, "<span id=\"x\">b</span>"},
    });
}

// Under SAFELINK a link is kept if its target starts with "/" or with http, https, news or ftp in
// either letter case. Relative paths, fragments, empty targets, mailto and pseudo-protocols are
// refused and left as text. The check does not cover images, as the "rel" row shows.
TEST(LinksInline, SafeLinks) {
    check_rows({
        {"[a](/u)", SAFELINK, "<a href=\"/u\">a</a>"},
        {"[a](http://x)", SAFELINK, "<a href=\"http://x\">a</a>"},
        {"[a](HTTPS://x)", SAFELINK, "<a href=\"HTTPS://x\">a</a>"},
        {"[a](News:x)", SAFELINK, "<a href=\"News:x\">a</a>"},
        {"[a](ftp:x)", SAFELINK, "<a href=\"ftp:x\">a</a>"},
        {"[a](rel)", SAFELINK, "[a](rel)"},
        {"[a](#f)", SAFELINK, "[a](#f)"},
        {"[a](mailto:x@y.z)", SAFELINK, "[a](mailto:x@y.z)"},
        {"[a](javascript:x)", SAFELINK, "[a](javascript:x)"},
        {"[a]()", SAFELINK, "[a]()"},
        {"![a](rel)", SAFELINK, "<img src=\"rel\" alt=\"a\" />"},
        {"[b](id:x)", SAFELINK, "[b](id:x)"},
    });
}

// The prefix is matched without regard to case, and what follows it becomes the attribute value,
// with quotes and "<" escaped and backslash escapes undone. "raw:" differs: it discards the label
// and writes the rest unescaped, with a \x03 byte turned into two blanks. NO_EXT turns the
// prefixes off, and an image treats one as a plain address.
TEST(LinksInline, PseudoProtocols) {
    check_rows({
        {"[b](id:x)", 0, "<span id=\"x\">b</span>"},
        {"[b](ID:x)", 0, "<span id=\"x\">b</span>"},
        {"[b](lang:fr)", 0, "<span lang=\"fr\">b</span>"},
        {"[b](abbr:Hyper Text)", 0, "<abbr title=\"Hyper Text\">b</abbr>"},
        {"[b](abbr:HT \"T\")", 0, "<abbr title=\"HT\" title=\"T\">b</abbr>"},
        {"[b](class:c)", 0, "<span class=\"c\">b</span>"},
        {"[b](class:c \"T\")", 0, "<span class=\"c\" title=\"T\">b</span>"},
        {"[b](class:a\"b)", 0, "<span class=\"a&quot;b\">b</span>"},
        {"[b](class:a\\*b<c)", 0, "<span class=\"a*b&lt;c\">b</span>"},
        {"[b *c*](class:x)", 0, "<span class=\"x\">b <em>c</em></span>"},
        // The prefix alone is a plain link.
        {"[b](id:)", 0, "<a href=\"id:\">b</a>"},
        {"[b](raw:<i>x</i>)", 0, "<i>x</i>"},
        {"[b](RAW:a&b)", 0, "a&b"},
        {"[b](raw:x\x03y)", 0, "x  y"},
        {"[b](raw:x)", NO_HTML, "[b](raw:x)"},
        {"[b](id:x)", NO_EXT, "[b](id:x)"},
        {"[b](raw:x)", NO_EXT, "[b](raw:x)"},
        {"![b](id:x)", 0, "<img src=\"id:x\" alt=\"b\" />"},
    });
}

// Fields are tag, link, title, width, height and the footnote mark. Order is free here because
// fill_table sorts the table before lookups. "empty" stores a link of length zero, whereas the
// footnotes store none; a footnote's tag includes its "^".
const std::vector<RefDef> kRefs = {
    {"foo", "/f", "T"},
    {"Foo Bar", "/fb", ""},
    {"img", "/i.png", "", 10, 20},
    {"empty", "", ""},
    {"^1", "", "Note one.", 0, 0, true},
    {"^2", "", "Note two.", 0, 0, true},
};

// Tags match without regard to case, and a newline counts as a blank, so "[foo\nbar]" finds "Foo
// Bar"; two blanks do not match one. The two labels of the explicit form may be separated by at
// most one white space byte. With two, each label is looked up alone, which is why one half of
// those rows links and the other stays text.
TEST(LinksReference, Forms) {
    InlineRun base;
    base.refs = kRefs;
    check_rows(
        {
            {"[x][foo]", 0, "<a href=\"/f\" title=\"T\">x</a>"},
            {"[foo][]", 0, "<a href=\"/f\" title=\"T\">foo</a>"},
            {"[foo]", 0, "<a href=\"/f\" title=\"T\">foo</a>"},
            {"[FOO]", 0, "<a href=\"/f\" title=\"T\">FOO</a>"},
            {"[x] [foo]", 0, "<a href=\"/f\" title=\"T\">x</a>"},
            {"[x]\n[foo]", 0, "<a href=\"/f\" title=\"T\">x</a>"},
            {"[x]  [foo]", 0, "[x]  <a href=\"/f\" title=\"T\">foo</a>"},
            {"[foo]  [x]", 0, "<a href=\"/f\" title=\"T\">foo</a>  [x]"},
            {"[foo\nbar]", 0, "<a href=\"/fb\">foo\nbar</a>"},
            {"[foo  bar]", 0, "[foo  bar]"},
            {"[x][nope]", 0, "[x][nope]"},
            {"[x][foo", 0, "[x][foo"},
            {"![alt][img]", 0, "<img src=\"/i.png\" height=\"20\" width=\"10\" alt=\"alt\" />"},
            {"[empty]", 0, "<a href=\"\">empty</a>"},
            {"[empty]", SAFELINK, "[empty]"},
            // Markdown 1.0: no label-only references.
            {"[foo]", VNL_1_COMPAT, "[foo]"},
            {"[x][foo]", VNL_1_COMPAT, "<a href=\"/f\" title=\"T\">x</a>"},
            {"[x][]", VNL_1_COMPAT, "[x][]"},
        },
        base);
}

// Rows are rendered in contexts of their own, so numbering restarts at 1 in each. Used with
// explicit brackets or as an image, a footnote acts like a plain reference: the address is empty
// because none is stored, and the note's text becomes the title.
TEST(LinksReference, Footnotes) {
    InlineRun base;
    base.refs = kRefs;
    // The digit is the order of first use, not the tag: "[^2] then [^1]" gives note 2 the number
    // 1. A second use of the same note gets no number and stays text.
    const std::string sup1 = "<sup id=\"fnref:1\"><a href=\"#fn:1\" rel=\"footnote\">1</a></sup>";
    const std::string sup2 = "<sup id=\"fnref:2\"><a href=\"#fn:2\" rel=\"footnote\">2</a></sup>";
    check_rows(
        {
            {"a[^1]", FOOTNOTE, "a" + sup1},
            {"[^2] then [^1]", FOOTNOTE, sup1 + " then " + sup2},
            {"[^1], [^1]", FOOTNOTE, sup1 + ", [^1]"},
            // One blank between two labels makes the explicit form.
            {"[^1] [^1]", FOOTNOTE, "<a href=\"\" title=\"Note one.\">^1</a>"},
            // Only the label-only form is a footnote reference.
            {"[x][^1]", FOOTNOTE, "<a href=\"\" title=\"Note one.\">x</a>"},
            {"[^1][]", FOOTNOTE, "<a href=\"\" title=\"Note one.\">^1</a>"},
            {"![^1]", FOOTNOTE, "<img src=\"\" title=\"Note one.\" alt=\"^1\" />"},
            {"[^3]", FOOTNOTE, "[^3]"},
            // Numbering goes on in document order through link text.
            {"[a [^1]](/u) [^2]", FOOTNOTE, "<a href=\"/u\">a " + sup1 + "</a> " + sup2},
            {"[^1]", FOOTNOTE | TEXT_ONLY, "^1"},
        },
        base);
}

// The prefix replaces "fn" in both places, the sup's own id (prefix, "ref:", number) and the
// address it points to (prefix, ":", number). These have to agree with the ids written for the
// notes themselves.
TEST(LinksReference, FootnotePrefix) {
    InlineRun run;
    run.refs = kRefs;
    run.flags = FOOTNOTE;
    run.prefix = "note";
    EXPECT_EQ(render_inline("[^1]", run),
              "<sup id=\"noteref:1\"><a href=\"#note:1\" rel=\"footnote\">1</a></sup>");
    // Long prefixes and numbers are written whole.
    std::string prefix(120, 'p');
    // The run keeps just the pointer, so the string must stay alive and unchanged until rendering
    // is done.
    run.prefix = prefix.c_str();
    EXPECT_EQ(render_inline("[^1]", run),
              "<sup id=\"" + prefix + "ref:1\"><a href=\"#" + prefix + ":1\" rel=\"footnote\">1</a></sup>");
}

// A link shrinks to its label and loses target and title, an image shrinks to its alt text, and
// autolinks leave the bare address. Escaping still applies, as "a&lt;b" shows. Even "raw:" yields
// its label here, not its content.
TEST(LinksTextOnly, BareText) {
    check_rows({
        {"[a b](/u)", TEXT_ONLY, "a b"},
        {"x [a](/u \"T\") y", TEXT_ONLY, "x a y"},
        {"![a<b](/i)", TEXT_ONLY, "a&lt;b"},
        {"[b](class:c)", TEXT_ONLY, "b"},
        {"[b](raw:<i>)", TEXT_ONLY, "b"},
        {"<http://x.y>", TEXT_ONLY, "http://x.y"},
        {"http://x.y z", TEXT_ONLY | AUTOLINK, "http://x.y z"},
    });
}

// ---------------------------------------------------------------- hooks

struct HookLog {
    // Texts the hook received, in call order. They are stored as copies so that they can be
    // checked after the render has ended.
    std::vector<std::string> url_args;
    std::vector<std::string> attribute_args;
    // Has to equal the number of non-null results the hooks returned, since each of those is a
    // heap block to be given back.
    int frees = 0;
    // Put in front of the target by url_hook; null makes the hook decline.
    const char* url_result = "http://h/";
    // Returned unchanged whatever the target is; null makes attribute_hook decline.
    const char* attribute_result = "rel=\"nofollow\"";
};

// Allocates with malloc because free_hook releases the result with free. The extra byte holds the
// terminator, and ownership passes to the caller.
char* dup(const std::string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

char* url_hook(const char* text, int size, void* data) {
    auto* log = static_cast<HookLog*>(data);
    log->url_args.emplace_back(text, static_cast<std::size_t>(size));
    return log->url_result
               ? dup(std::string(log->url_result) + std::string(text, static_cast<std::size_t>(size)))
               : nullptr;
}

char* attribute_hook(const char* text, int size, void* data) {
    auto* log = static_cast<HookLog*>(data);
    log->attribute_args.emplace_back(text, static_cast<std::size_t>(size));
    return log->attribute_result ? dup(log->attribute_result) : nullptr;
}

// The data pointer is the same log the other hooks get, which lets the test balance results
// against releases.
void free_hook(char* text, void* data) {
    ++static_cast<HookLog*>(data)->frees;
    std::free(text);
}

// The recorded arguments show which hooks run for which construct. Both get the target without its
// size or title. A pseudo-protocol skips the URL hook and passes its whole target, prefix
// included, to the attribute hook; "raw:" and text-only output call neither.
TEST(LinksHooks, RewriteTargetsAndAddAttributes) {
    struct HookRow {
        std::string in;
        std::string out;
        std::vector<std::string> url_args;
        std::vector<std::string> attribute_args;
    };
    const std::vector<HookRow> rows = {
        {"[a](/u)", "<a href=\"http://h//u\" rel=\"nofollow\">a</a>", {"/u"}, {"/u"}},
        {"![a](/i =1x2)",
         "<img src=\"http://h//i\" rel=\"nofollow\" height=\"2\" width=\"1\" alt=\"a\" />",
         {"/i"},
         {"/i"}},
        {"[b](class:c)", "<span class=\"c\" rel=\"nofollow\">b</span>", {}, {"class:c"}},
        {"[b](raw:x)", "x", {}, {}},
        {"<http://x.y>",
         "<a href=\"http://h/http://x.y\" rel=\"nofollow\">http://x.y</a>",
         {"http://x.y"},
         {"http://x.y"}},
        {"[a](/u)", "a", {}, {}}, // under TEXT_ONLY below
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const HookRow& row = rows[i];
        SCOPED_TRACE("input: " + row.in);
        // A new log for each row keeps the counts apart. The hooks and the run hold pointers to
        // these locals, so they have to live until the render returns.
        HookLog log;
        LinkHooks hooks{&log, url_hook, attribute_hook, free_hook};
        InlineRun run;
        run.hooks = &hooks;
        // Just the last row is rendered as text only, so new rows belong before it.
        run.flags = i + 1 == rows.size() ? TEXT_ONLY : 0;
        EXPECT_EQ(render_inline(row.in, run), row.out);
        EXPECT_EQ(log.url_args, row.url_args);
        EXPECT_EQ(log.attribute_args, row.attribute_args);
        // Both results are non-null here, so every recorded call needs one release: the first row
        // makes 1 + 1 = 2.
        EXPECT_EQ(log.frees, static_cast<int>(row.url_args.size() + row.attribute_args.size()));
    }
}

// A null from the URL hook keeps the original target, and a null from the attribute hook adds
// nothing. Neither reaches the free hook, hence the count of 0.
TEST(LinksHooks, NullResultsAndEscapedReplacement) {
    HookLog log;
    log.url_result = nullptr;
    log.attribute_result = nullptr;
    LinkHooks hooks{&log, url_hook, attribute_hook, free_hook};
    InlineRun run;
    run.hooks = &hooks;
    EXPECT_EQ(render_inline("[a](/u v)", run), "<a href=\"/u%20v\">a</a>");
    EXPECT_EQ(log.frees, 0);

    // A replacement is escaped like a target; without a free hook it is dropped.
    log.url_result = "a b&c\"";
    // With this hook gone the URL result is the single block to release, taking the count from 0
    // to 1. The hook returns a b&c"/u, which is then encoded as a whole.
    hooks.attribute_hook = nullptr;
    EXPECT_EQ(render_inline("[a](/u)", run), "<a href=\"a%20b&amp;c%22/u\">a</a>");
    EXPECT_EQ(log.frees, 1);
    // Mail autolinks call no hook.
    log.url_args.clear();
    // Mail addresses are written as numeric character references picked with a random generator,
    // so the output is decoded before it is compared.
    std::string mail = decode_numeric(render_inline("<a@b.c>", run));
    EXPECT_EQ(mail, "<a href=\"mailto:a@b.c\">a@b.c</a>");
    EXPECT_TRUE(log.url_args.empty());
}

// ---------------------------------------------------------------- URL escaping

TEST(LinksPutUrl, Escaping) {
    // The flag set to true keeps blanks as they are, which suits values that are not addresses;
    // false writes them as %20.
    struct UrlRow {
        std::string in;
        bool spaces;
        std::string out;
    };
    // A backslash is dropped before "&", another backslash or a blank, and the byte after it is
    // then encoded as usual: "\&" gives &amp;. Before a letter or at the end of the text it stays.
    // Control and high bytes become two-digit percent codes, except \x03, which gives two plain
    // blanks. A zero byte is encoded like the others and does not end the text.
    const std::vector<UrlRow> rows = {
        {"a b", false, "a%20b"},
        {"a b", true, "a b"},
        {"a\tb\nc", false, "a%09b%0Ac"},
        {"\\a", false, "\\a"},
        {"\\&", false, "&amp;"},
        {"\\\\", false, "\\"},
        {"\\ ", false, "%20"},
        {"\\ ", true, " "},
        {"a\\", false, "a\\"},
        {"\x03", false, "  "},
        {"\x7f\x01", false, "%7F%01"},
        {"\xff\x80", false, "%FF%80"},
        {"'>\"<&", false, "'>%22&lt;&amp;"},
        {std::string("a\0b", 3), false, "a%00b"},
    };
    for (const UrlRow& row : rows) {
        SCOPED_TRACE("input: " + row.in);
        InlineContext ctx;
        inline_init(&ctx, nullptr);
        // Calls the writer directly, without scanning, so the rows test the encoding alone. The
        // flush comes before the output is read, and its size bounds the read.
        inline_put_url(row.in.data(), static_cast<int>(row.in.size()), &ctx, row.spaces);
        inline_flush(&ctx);
        EXPECT_EQ(std::string(ctx.output.text, static_cast<std::size_t>(ctx.output.size)), row.out);
        inline_release(&ctx, nullptr);
    }
}

// The colon is part of the match and has to lie within the given length, so "ftp" fails and
// "http:" cut to 4 bytes fails too. Nothing needs to follow it: "HTTPS:" alone is enough.
TEST(LinksProtocols, KnownProtocols) {
    EXPECT_TRUE(inline_has_protocol("http://x", 8));
    EXPECT_TRUE(inline_has_protocol("HTTPS:", 6));
    EXPECT_TRUE(inline_has_protocol("news:", 5));
    EXPECT_TRUE(inline_has_protocol("Ftp:", 4));
    EXPECT_FALSE(inline_has_protocol("ftp", 3));
    EXPECT_FALSE(inline_has_protocol("http:", 4)); // only the first n bytes count
    EXPECT_FALSE(inline_has_protocol("mailto:x", 8));
    EXPECT_FALSE(inline_has_protocol("", 0));
}

} // namespace
} // namespace varnel::testing
