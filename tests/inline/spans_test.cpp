// Code spans, strikethrough, raw tags and comments, angle and bare autolinks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "inline/links_fixture.hpp"
#include "inline/memo.hpp"

namespace varnel::testing {
namespace {

TEST(SpansCode, Spans) {
    check_rows({
        {"`a`", 0, "<code>a</code>"},
        {"x `a` y", 0, "x <code>a</code> y"},
        {"`a", 0, "`a"},
        {"``a`b``", 0, "<code>a`b</code>"},
        // A shorter closing run leaves the rest of the opening run to the content.
        {"``a`", 0, "<code>`a</code>"},
        {"```a`` b`", 0, "<code>`a</code> b`"},
        // The first run of exactly the opening length closes; longer runs are passed over.
        {"` `` `", 0, "<code>``</code>"},
        {"``a```b``", 0, "<code>a```b</code>"},
        {"`a\\`", 0, "<code>a\\</code>"},
        {"`a\\`b`", 0, "<code>a\\</code>b`"},
        {"`a\nb`", 0, "<code>a\nb</code>"},
        {"`a\x03\nb`", 0, "<code>a  \nb</code>"},
        {"` `", 0, "<code></code>"},
        {"`  `", 0, "<code></code>"},
        {"` a `", 0, "<code>a</code>"},
        {"`  a  `", 0, "<code> a </code>"},
        {"`\ta\t`", 0, "<code>\ta\t</code>"},
        {"`<&>`", 0, "<code>&lt;&amp;&gt;</code>"},
        {"`*a* [b](/u)`", 0, "<code>*a* [b](/u)</code>"},
        {"`a`", TAGTEXT, "`a`"},
    });
}

TEST(SpansCode, LongContentIsEscapedWhereverItNeedsIt) {
    for (int at = 0; at < 70; ++at) {
        const std::string a(static_cast<std::size_t>(at), 'a'), b(40, 'b');
        EXPECT_EQ(render_inline("`" + a + "<" + b + "&>\x03\n" + a + "`"),
                  "<code>" + a + "&lt;" + b + "&amp;&gt;  \n" + a + "</code>")
            << at;
    }
}

TEST(SpansCode, FailedRuns) {
    // A run that finds no closing run is text, and so is every byte of it
    // after the first; its last two bytes may still open a quotation.
    check_rows({
        {"`````a", 0, "`````a"},
        {"`````a''", 0, "```&ldquo;a&rdquo;"},
        {"`````a''", NO_PANTS, "`````a''"},
        {"```a''", 0, "`&ldquo;a&rdquo;"},
        {"```a````", 0, "```a````"},
        // Any shorter run after it closes it.
        {"````a''``", 0, "<code>``a''</code>"},
        {"````a'' ``````x``", 0, "<code>``a'' ``````x</code>"},
        {"``````a`````b", 0, "<code>`a</code>b"},
        {"``````a```````b", 0, "``````a```````b"},
        {"x ``````` y `` z", 0, "x <code>````` y</code> z"},
    });
}

TEST(SpansStrikethrough, Spans) {
    check_rows({
        {"~~a~~", 0, "<del>a</del>"},
        {"~~a `b`~~", 0, "<del>a <code>b</code></del>"},
        {"~~[a](/u)~~", 0, "<del><a href=\"/u\">a</a></del>"},
        {"~a~", 0, "~a~"},
        {"~~a", 0, "~~a"},
        {"~~ a~~", 0, "~~ a~~"},
        {"~~a~", 0, "<del>~a</del>"},
        {"~~a~~", NO_STRIKETHROUGH, "~~a~~"},
        {"~~a~~", STRICT, "~~a~~"},
        // A piece of plain bytes is still searched for bare links.
        {"~~http://x.y~~", AUTOLINK, "<del><a href=\"http://x.y\">http://x.y</a></del>"},
    });
}

TEST(SpansTags, RawTagsAndComments) {
    check_rows({
        {"a <b>c</b>", 0, "a <b>c</b>"},
        {"<br/>", 0, "<br/>"},
        {"<a href=/u title=x>y</a>", 0, "<a href=/u title=x>y</a>"},
        {"<x a='>' &>", NO_PANTS, "<x a='>' &amp;>"},
        {"<!-- a -->", 0, "<!-- a -->"},
        {"<!---->", 0, "<!---->"},
        // A comment ends at its first ">": the rest is ordinary text.
        {"<!-- a > b -->", 0, "<!-- a > b &ndash;>"},
        {"< a", 0, "&lt; a"},
        {"<>", 0, "&lt;>"},
        {"<", 0, "&lt;"},
        {"<a", 0, "&lt;a"},
        {"<a b", 0, "&lt;a b"},
        {"<a\\b>", 0, "&lt;a\\b>"},
        {"<a.b>", 0, "&lt;a.b>"},
        {"<b>", TAGTEXT, "&lt;b&gt;"},
        // Where a tag is copied raw, a line-break mark is the two spaces it replaced.
        {"a <span class=x\x03\ny=z>b</span>", 0, "a <span class=x  \ny=z>b</span>"},
        {"<!-- a\x03\nb -->", 0, "<!-- a  \nb -->"},
        // A backslash at the very end is counted alone and the text ends.
        {"<a\\", 0, "&lt;a\\"},
    });
}

TEST(SpansTags, Refusals) {
    check_rows({
        {"<b>x</b>", NO_HTML, "&lt;b>x&lt;/b>"},
        {"<!-- x -->", NO_HTML, "&lt;!&ndash; x &ndash;>"},
        {"<a href=/u>x</a>", NO_LINKS, "&lt;a href=/u>x</a>"},
        {"<A>x</A>", NO_LINKS, "&lt;A>x</A>"},
        {"<abbr>x</abbr>", NO_LINKS, "<abbr>x</abbr>"},
        {"<img src=/i>", NO_IMAGE, "&lt;img src=/i>"},
        {"<IMG>", NO_IMAGE, "&lt;IMG>"},
        {"<imgx>", NO_IMAGE, "<imgx>"},
        {"</img>", NO_IMAGE, "</img>"},
        {"<img src=/i>", NO_LINKS, "<img src=/i>"},
    });
}

TEST(SpansAutolinks, AngleBrackets) {
    check_rows({
        {"<http://x.y/z>", 0, "<a href=\"http://x.y/z\">http://x.y/z</a>"},
        {"<FTP://a>", 0, "<a href=\"FTP://a\">FTP://a</a>"},
        {"<news:a.b>", 0, "<a href=\"news:a.b\">news:a.b</a>"},
        {"<http://x.y/?a=1&b=2>", 0, "<a href=\"http://x.y/?a=1&amp;b=2\">http://x.y/?a=1&amp;b=2</a>"},
        {"<http://x.y/\"q\">", 0, "<a href=\"http://x.y/%22q%22\">http://x.y/%22q%22</a>"},
        {"<http://x.y>", NO_HTML, "<a href=\"http://x.y\">http://x.y</a>"},
        {"<http://x.y>", NO_LINKS, "&lt;http://x.y>"},
        {"<x.y>", 0, "&lt;x.y>"},
        {"<http://x y>", 0, "&lt;http://x y>"},
        {"<mailto:>", 0, "&lt;mailto:>"},
    });
}

TEST(SpansAutolinks, LongNamesEndWhereTheyStop) {
    // The search for the end of the name after "<" takes long names many
    // bytes at a time: it must still stop at the first ">" or white space.
    for (int length = 1; length <= 100; ++length) {
        const std::string url = "http://" + std::string(static_cast<std::size_t>(length), 'a');
        for (const MemoMode memo : {MEMO_NEVER, MEMO_ALWAYS}) {
            InlineRun run;
            run.memo = memo;
            EXPECT_EQ(render_inline("<" + url + ">b>", run), "<a href=\"" + url + "\">" + url + "</a>b>")
                << length;
            EXPECT_EQ(render_inline("<" + url + " b>", run), "&lt;" + url + " b>") << length;
            EXPECT_EQ(render_inline("<" + url + "\nb>", run), "&lt;" + url + "\nb>") << length;
            EXPECT_EQ(render_inline("<" + url, run), "&lt;" + url) << length;
        }
    }
}

struct MailRow {
    std::string in;
    FlagWord flags;
    std::string decoded;
};

TEST(SpansAutolinks, MailIsMangled) {
    const std::vector<MailRow> rows = {
        {"<a@b.c>", 0, "<a href=\"mailto:a@b.c\">a@b.c</a>"},
        {"<mailto:a@b.c>", 0, "<a href=\"mailto:a@b.c\">a@b.c</a>"},
        {"<MailTo:whatever>", 0, "<a href=\"MailTo:whatever\">whatever</a>"},
        {"<a.b+c_d-e*f@x-y.z_w>", 0, "<a href=\"mailto:a.b+c_d-e*f@x-y.z_w\">a.b+c_d-e*f@x-y.z_w</a>"},
        {"<@b.c>", 0, "<a href=\"mailto:@b.c\">@b.c</a>"},
        {"<a@b.c>", TEXT_ONLY, "<a href=\"mailto:a@b.c\">a@b.c</a>"},
        {"<a@b.c>", SAFELINK, "<a href=\"mailto:a@b.c\">a@b.c</a>"},
        {"x a@b.c.", AUTOLINK, "x <a href=\"mailto:a@b.c.\">a@b.c.</a>"},
        {"mailto:q", AUTOLINK, "<a href=\"mailto:q\">q</a>"},
    };
    for (const MailRow& row : rows) {
        SCOPED_TRACE("input: " + row.in);
        std::string html = render_inline(row.in, row.flags);
        EXPECT_EQ(decode_numeric(html), row.decoded);
        // Every byte of the target and text is a numeric reference.
        std::size_t open = html.find("href=\"") + 6;
        EXPECT_EQ(html.compare(open, 2, "&#"), 0);
        EXPECT_EQ(html.find('@'), std::string::npos);
    }
}

TEST(SpansAutolinks, NotAddresses) {
    check_rows({
        {"<a@.b.c>", 0, "&lt;a@.b.c>"},
        {"<a@b.>", 0, "&lt;a@b.>"},
        {"<a@bc>", 0, "&lt;a@bc>"},
        {"<a@b.c>", NO_LINKS, "&lt;a@b.c>"},
        {"<a!b@c.d>", 0, "&lt;a!b@c.d>"},
    });
    EXPECT_TRUE(inline_is_email("a@b.c", 5));
    EXPECT_TRUE(inline_is_email("@b.c", 4));
    EXPECT_TRUE(inline_is_email("a@b..", 5)); // a dot followed by another byte
    EXPECT_FALSE(inline_is_email("a@b.", 4));
    EXPECT_FALSE(inline_is_email("a@.b", 4));
    EXPECT_FALSE(inline_is_email("a@b", 3));
    EXPECT_FALSE(inline_is_email("a", 1));
    EXPECT_FALSE(inline_is_email("a@b.c", 4)); // only the first n bytes count
    EXPECT_FALSE(inline_is_email("a@b.c d", 7));
}

TEST(SpansAutolinks, MangledFormsVary) {
    std::string html = render_inline("<" + std::string(200, 'a') + "@b.cd>");
    EXPECT_NE(html.find("&#x61;"), std::string::npos);
    EXPECT_NE(html.find("&#97;"), std::string::npos);
    InlineContext ctx;
    inline_init(&ctx, nullptr);
    inline_put_mangled("\x05\xff", 2, &ctx);
    inline_flush(&ctx);
    std::string small(ctx.output.text, static_cast<std::size_t>(ctx.output.size));
    inline_release(&ctx, nullptr);
    EXPECT_TRUE(small.rfind("&#x05;", 0) == 0 || small.rfind("&#05;", 0) == 0) << small;
    EXPECT_EQ(decode_numeric(small), "\x05\xff");
}

TEST(SpansAutolinks, Bare) {
    check_rows({
        {"see http://x.y/z.", AUTOLINK, "see <a href=\"http://x.y/z.\">http://x.y/z.</a>"},
        {"(http://x.y)", AUTOLINK, "(<a href=\"http://x.y\">http://x.y</a>)"},
        {"xhttp://x.y", AUTOLINK, "x<a href=\"http://x.y\">http://x.y</a>"},
        {"<http://x.y", AUTOLINK, "&lt;<a href=\"http://x.y\">http://x.y</a>"},
        {"http://x.y`z`", AUTOLINK, "<a href=\"http://x.y\">http://x.y</a><code>z</code>"},
        {"ftp:", AUTOLINK, "<a href=\"ftp:\">ftp:</a>"},
        {"http://x.y", 0, "http://x.y"},
        {"word", AUTOLINK, "word"},
        // A backslash takes the next byte, even white space, into the link.
        {"http://a\\ b c", AUTOLINK, "<a href=\"http://a%20b\">http://a b</a> c"},
        // A backslash at the very end counts only itself.
        {"http://x.y\\", AUTOLINK, "<a href=\"http://x.y\\\">http://x.y\\</a>"},
        {"http://x.y", AUTOLINK | NO_LINKS, "http://x.y"},
        {"http://x.y", AUTOLINK | TAGTEXT, "http://x.y"},
        {"[a](http://x.y)", AUTOLINK, "<a href=\"http://x.y\">a</a>"},
    });
}

// ---------------------------------------------------------------- search primitives

struct Prepared {
    InlineContext ctx;
    explicit Prepared(const std::string& text, int pos) {
        inline_init(&ctx, nullptr);
        inline_push_input(text.data(), static_cast<int>(text.size()), &ctx);
        ctx.pos = pos;
    }
    ~Prepared() {
        inline_flush(&ctx);
        inline_release(&ctx, nullptr);
    }
};

TEST(SpansSearch, Balanced) {
    struct BalancedRow {
        std::string text;
        int result;
        int pos_after;
    };
    const std::vector<BalancedRow> rows = {
        {"[a]", 1, 3}, {"[a[b]c]d", 5, 7}, {"[a\\]b]", 4, 6}, {"[a\\[b]", 4, 6},  {"[a", -1, 2},
        {"[", -1, 1},  {"[]", 0, 2},       {"[a\\]", -1, 4},  {"[\\\\]x]", 4, 6}, {"[a\\", -1, 3},
    };
    for (const BalancedRow& row : rows) {
        SCOPED_TRACE("text: " + row.text);
        Prepared p(row.text, 1);
        EXPECT_EQ(inline_balanced(&p.ctx, '[', ']'), row.result);
        EXPECT_EQ(p.ctx.pos, row.pos_after);
    }
}

// The bracket matching of a plain walk, for comparison: the content length
// from just after the opening bracket at q - 1, or -1.
int walk_balanced(const std::string& t, int q, char open, char close) {
    int depth = 1;
    for (int k = q; k < static_cast<int>(t.size()); ++k) {
        if (t[k] == '\\' && k + 1 < static_cast<int>(t.size()) && (t[k + 1] == open || t[k + 1] == close))
            ++k;
        else if (t[k] == open)
            ++depth;
        else if (t[k] == close && --depth == 0)
            return k - q;
    }
    return -1;
}

TEST(SpansSearch, BalancedAgreesWithAPlainWalk) {
    // Long texts with few brackets, so that the search passes over many
    // bytes at a time, and with many, from every opening bracket.
    std::mt19937 rng(7);
    for (const std::string alphabet : {"[]\\()ab", "aaaaaaaaaaaaaaaaaaaa[]\\()"}) {
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        for (int round = 0; round < 40; ++round) {
            std::string text;
            const int n = 20 + round * 17;
            for (int i = 0; i < n; ++i)
                text += alphabet[pick(rng)];
            for (const MemoMode memo : {MEMO_NEVER, MEMO_ALWAYS, MEMO_BY_SIZE})
                for (const auto& [open, close] : {std::pair{'[', ']'}, std::pair{'(', ')'}})
                    for (int q = 1; q <= n; ++q) {
                        if (text[static_cast<std::size_t>(q - 1)] != open)
                            continue;
                        Prepared p(text, q);
                        p.ctx.memo_mode = memo;
                        ASSERT_EQ(inline_balanced(&p.ctx, open, close), walk_balanced(text, q, open, close))
                            << text << " from " << q;
                    }
        }
    }
}

TEST(SpansSearch, Closer) {
    struct CloserRow {
        std::string text;
        int length; // the opening run at 0
        int result;
        int found;
    };
    const std::vector<CloserRow> rows = {
        {"`a`", 1, 1, 1},       {"``a`b``", 2, 3, 2},   {"``a`", 2, 1, 1},
        {"```a`b``c", 3, 3, 2}, {"```a``b`c", 3, 1, 2}, {"`a``", 1, -1, 0},
        {"`a", 1, -1, 0},       {"``a`b`c", 2, 1, 1},   {"` ``` `` `", 1, 8, 1},
    };
    for (const CloserRow& row : rows) {
        SCOPED_TRACE("text: " + row.text);
        Prepared p(row.text, 1);
        EXPECT_EQ(inline_run_length(&p.ctx, 0, '`'), row.length);
        int found = 0;
        EXPECT_EQ(inline_find_closer(&p.ctx, '`', row.length, &found), row.result);
        if (row.result >= 0) {
            EXPECT_EQ(found, row.found);
        }
    }
}

} // namespace
} // namespace varnel::testing

namespace varnel::testing {
namespace {

// The autolink's remembered address test agrees with inline_is_email.
TEST(SpansAutolinks, AddressTestAgreesWithPlainOne) {
    const std::string alphabet = "ab1@._-+*!";
    unsigned state = 1;
    auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 16; };
    int addresses = 0;
    for (MemoMode memo : {MEMO_ALWAYS, MEMO_NEVER}) {
        InlineRun run;
        run.flags = NO_PANTS;
        run.memo = memo;
        for (int round = 0; round < 3000; ++round) {
            std::string text;
            int n = 1 + static_cast<int>(next() % 9);
            for (int i = 0; i < n; ++i)
                text += alphabet[next() % alphabet.size()];
            if (round % 2)
                text = text.substr(0, static_cast<std::size_t>(n) / 2) + "@" +
                       text.substr(static_cast<std::size_t>(n) / 2);
            if (text.find_first_not_of("ab1") == std::string::npos)
                continue; // a plain tag name, not an autolink
            bool address = inline_is_email(text.data(), static_cast<int>(text.size()));
            std::string html = render_inline("<" + text + ">", run);
            EXPECT_EQ(html.rfind("<a href=\"&#", 0) == 0, address) << text;
            addresses += address;
        }
    }
    EXPECT_GT(addresses, 40); // both answers are exercised
}

} // namespace
} // namespace varnel::testing
