// leafsmith end to end: the flag word from MARKDOWN_FLAGS, -F and -f
// (observed through -VV), keyword errors, both listings, version
// messages, usage errors, input files and the page on standard output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "runner.hpp"
#include "varnel/varnel.hpp"

namespace varnel {
namespace {

using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

// The help text must begin with this line and a usage error must end standard error with it, so a
// change to the program's usage wording has to be made here too.
const std::string usage_line = "usage: leafsmith [-V] [-F bitmap] [-f {+-}flags] [file]\n";
// There is no trailing newline or space because -VV continues on the same line: plain_listing()
// starts with its own space, and the cases append the newline after it.
const std::string version_text = "leafsmith: varnel " VARNEL_VERSION " DL=VARNEL";

// Takes the options by value so that an entry can be added without touching the caller's copy. A
// test that cares about MARKDOWN_FLAGS puts it in options.env itself, usually through
// with_flags().
RunResult leafsmith(const std::vector<std::string>& args, RunOptions options = {}) {
    // Start every run from a known environment unless the case sets one.
    bool sets_flags = false;
    // An entry counts as set by its name alone, so one that carries nullopt, as
    // with_flags(nullptr) makes, is also left as it is and not added twice.
    for (const auto& [name, value] : options.env)
        sets_flags = sets_flags || name == "MARKDOWN_FLAGS";
    // Without this entry a MARKDOWN_FLAGS exported in the shell that runs the tests could reach
    // the program and change the pages and listings the cases expect.
    if (!sets_flags)
        options.env.emplace_back("MARKDOWN_FLAGS", std::nullopt);
    return testing::run_program(testing::program_path("leafsmith"), args, options);
}

// Keeps an unset variable apart from an empty one: null becomes nullopt, while "" becomes a
// present, empty string. The flag word table has a case for each.
RunOptions with_flags(const char* value) {
    RunOptions options;
    options.env.emplace_back("MARKDOWN_FLAGS", value ? std::optional<std::string>(value) : std::nullopt);
    return options;
}

// The listing is checked on its own in the services tests; here it tells
// which flag word the program ended up with.
std::string plain_listing(FlagWord flags) {
    // open_memstream() allocates the buffer and stores its address and length here. Both are
    // dependable only after a flush or close, so the stream is closed before the string is built,
    // and the buffer is then released with free().
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    flags_write_list(out, flags, 0);
    std::fclose(out);
    std::string listing(text, size);
    std::free(text);
    return listing;
}

// The fixed start of a page, ending just inside the head so that page() can put a title or styles
// next. Output is compared byte for byte, so the two spaces after "html" in the doctype matter.
const std::string page_top = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE html  PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
                             "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
                             "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\n"
                             "<head>\n";

// Both parts are inserted as they are: each must bring its own final newline, and an empty head
// adds nothing. For example, page("", "<p>hi</p>\n") has </head> directly after <head>.
std::string page(const std::string& head, const std::string& body) {
    return page_top + head + "</head>\n<body>\n" + body + "</body>\n</html>\n";
}

// The environment supplies the starting word and the options then change it from left to right. -F
// replaces the whole word while -f changes single bits, so "-f toc -F 4" ends as 4 but "-F 4 -f
// toc" ends as 0x1004.
TEST(Leafsmith, FlagWordFromEnvironmentAndOptions) {
    struct Case {
        const char* env; // MARKDOWN_FLAGS, or null for unset
        std::vector<std::string> args;
        FlagWord flags;
    };
    // Numbers may be decimal, octal or hexadecimal: "010" gives 8. Trailing text is dropped
    // ("12abc" gives 12) and text without digits gives 0. Values are held to the signed 32-bit
    // range before they become a flag word, so "0x80000000" gives 0x7FFFFFFF, while "-1" sets all
    // 32 bits. For flags that disable a feature, naming the feature clears the bit: starting from
    // 2, "image" gives 0, and "noimage" sets it again.
    const Case cases[] = {
        {nullptr, {}, 0},
        {"0x1000", {}, TOC},
        {"0x1000", {"-f", "notoc"}, 0},
        {"0x1000", {"-F", "0"}, 0},
        {"4096", {}, TOC},
        {"010", {}, 8},
        {"  0X20", {}, 0x20},
        {"junk", {}, 0},
        {"", {}, 0},
        {nullptr, {"-f", "toc", "-F", "4"}, 4},
        {nullptr, {"-F", "4", "-f", "toc"}, 0x1004},
        {nullptr, {"-ftoc"}, TOC},
        {nullptr, {"-F0x10"}, 0x10},
        {nullptr, {"-F", "12abc"}, 12},
        {nullptr, {"-F", "abc"}, 0},
        {nullptr, {"-F", "-1"}, 0xFFFFFFFFu},
        {nullptr, {"-F", "0x7fffffff"}, 0x7FFFFFFFu},
        {nullptr, {"-F", "0x80000000"}, 0x7FFFFFFFu},
        {nullptr, {"-F", "99999999999999999999999"}, 0x7FFFFFFFu},
        {nullptr, {"-F", "-2147483648"}, 0x80000000u},
        {nullptr, {"-F", "-99999999999"}, 0x80000000u},
        {"0x7fffffffff", {}, 0x7FFFFFFFu},
        // -f: features on and off, prefixes, case, inverted rows.
        {"2", {"-f", "image"}, 0},
        {nullptr, {"-f", "noimage"}, NO_IMAGE},
        {nullptr, {"-f", "-image"}, NO_IMAGE},
        {nullptr, {"-f", "NoImage"}, NO_IMAGE},
        {"2", {"-f", "+image"}, 0},
        {"0x10", {"-f", "relax"}, 0},
        {nullptr, {"-f", "strict"}, STRICT},
        {nullptr, {"-f", "norelax"}, STRICT},
        {nullptr, {"-f", "toc,,footnotes"}, TOC | FOOTNOTE},
        {nullptr, {"-f", ",toc,"}, TOC},
        {nullptr, {"-f", ""}, 0},
        {nullptr, {"-f", "TOC,AutoLink,SAFELINK"}, TOC | AUTOLINK | SAFELINK},
        {nullptr, {"-f", "emphasis"}, NO_RELAXED},
        {nullptr, {"-f", "1.0,footnote,cdata"}, VNL_1_COMPAT | FOOTNOTE | CDATA},
        {nullptr, {"-f", "nodel,nopants,nostyle"}, NO_STRIKETHROUGH | NO_PANTS | NO_STYLE},
        {"0xFFFFFFFF",
         {"-f", "del,smarty,style,html,links"},
         0xFFFFFFFFu & ~(NO_STRIKETHROUGH | NO_PANTS | NO_STYLE | NO_HTML | NO_LINKS)},
        {nullptr,
         {"-f", "notables,nosuperscript,noext,noheader"},
         NO_TABLES | NO_SUPERSCRIPT | NO_EXT | NO_HEADER},
        {nullptr,
         {"-f", "nodivquote,noalphalist,nodefinitionlist,tabstop"},
         NO_DIVQUOTE | NO_ALPHALIST | NO_DLIST | TABSTOP},
        {nullptr, {"-f", "toc", "-f", "-toc,footnotes"}, FOOTNOTE},
    };
    for (const Case& c : cases) {
        // The arguments are copied because the case is const and its own list is printed in the
        // failure label. Having -VV last is no requirement: VersionMessages puts a -f after it and
        // still expects that flag in the listing.
        std::vector<std::string> args = c.args;
        args.push_back("-VV");
        RunResult r = leafsmith(args, with_flags(c.env));
        // A null env must be replaced by a word here, since appending a null char pointer to a
        // std::string is undefined.
        std::string where = std::string("env=") + (c.env ? c.env : "(unset)") + " args:";
        for (const std::string& a : c.args)
            where += " " + a;
        EXPECT_EQ(r.status, 0) << where;
        // The comparison is between listings, not numbers. Two flag words for which
        // flags_write_list() prints the same text pass as equal, so a bit that the listing does
        // not show is not checked here.
        EXPECT_EQ(r.out, version_text + plain_listing(c.flags) + "\n") << where;
        EXPECT_EQ(r.err, "") << where;
    }
}

// An unknown keyword ends its own list but not the run. In "toc,bogus,footnotes" toc has already
// taken effect, footnotes is not reached, and the message quotes the whole argument instead of the
// bad word. Later -f options are still applied, which is why cdata between two bad lists is set.
TEST(Leafsmith, UnknownKeywordsAreReportedAndParsingGoesOn) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
        FlagWord flags;
    };
    // A prefix must be followed by a keyword, and prefixes do not stack, so "no" and "+nolinks"
    // are both unknown. A question mark asks for the listing when it is the whole value; inside a
    // list it is one more unknown word.
    const Case cases[] = {
        {{"-f", "toc,bogus,footnotes"}, "unknown option <toc,bogus,footnotes>\n", TOC},
        {{"-f", "no"}, "unknown option <no>\n", 0},
        {{"-f", "+nolinks"}, "unknown option <+nolinks>\n", 0},
        {{"-f", "toc,?"}, "unknown option <toc,?>\n", TOC},
        {{"-f", "to"}, "unknown option <to>\n", 0}, // no abbreviations
        {{"-f", "x", "-f", "cdata", "-f", "y"}, "unknown option <x>\nunknown option <y>\n", CDATA},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("-VV");
        RunResult r = leafsmith(args);
        EXPECT_EQ(r.status, 0) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, version_text + plain_listing(c.flags) + "\n") << c.err;
    }

    // The same error without -VV: the message goes to standard error, and the page is still
    // written with status 0.
    RunOptions options;
    options.input = "hello\n";
    RunResult r = leafsmith({"-f", "toc,bogus"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "unknown option <toc,bogus>\n");
    EXPECT_EQ(r.out, page("", "<p>hello</p>\n"));
}

// Rows are sorted by keyword, with the names right-aligned in 16 columns. Some spellings that -f
// accepts have no row, such as relax, del and footnote. The emphasis and strict rows share a
// description but set different flags, as the flag word cases show.
const std::string by_keyword = "             1.0 : markdown 1.0 compatibility\n"
                               "       alphalist : alpha lists\n"
                               "        autolink : autolinking\n"
                               "           cdata : generate cdata\n"
                               "  definitionlist : definition lists\n"
                               "        divquote : >%class% blockquotes\n"
                               "        emphasis : emphasis inside words\n"
                               "             ext : extended protocols\n"
                               "      fencedcode : fenced code blocks\n"
                               "       footnotes : markdown extra footnotes\n"
                               "     frontmatter : front matter\n"
                               "          header : pandoc-style headers\n"
                               "            html : raw html\n"
                               "           image : images\n"
                               "           links : links\n"
                               "        safelink : safe links\n"
                               "          smarty : smartypants\n"
                               "          strict : emphasis inside words\n"
                               "   strikethrough : strikethrough\n"
                               "           style : extract style blocks\n"
                               "     superscript : superscript\n"
                               "          tables : tables\n"
                               "         tabstop : default (4-space) tabstops\n"
                               "             toc : tables of contents\n";

// Rows are in ascending order of the bit, printed as eight hexadecimal digits. The first word
// tells what setting the bit does, so a "disable" row belongs to a feature that is on when the
// word is 0. Not each bit has a row: 00000020 is absent although the flag word cases use it.
const std::string by_value = "00000001 : disable links\n"
                             "00000002 : disable images\n"
                             "00000004 : disable smartypants\n"
                             "00000008 : disable raw html\n"
                             "00000010 : enable emphasis inside words\n"
                             "00000040 : disable extended protocols\n"
                             "00000080 : generate cdata\n"
                             "00000100 : disable superscript\n"
                             "00000200 : enable emphasis inside words\n"
                             "00000400 : disable tables\n"
                             "00000800 : disable strikethrough\n"
                             "00001000 : enable tables of contents\n"
                             "00002000 : enable markdown 1.0 compatibility\n"
                             "00004000 : enable autolinking\n"
                             "00008000 : enable safe links\n"
                             "00010000 : disable pandoc-style headers\n"
                             "00020000 : enable default (4-space) tabstops\n"
                             "00040000 : disable >%class% blockquotes\n"
                             "00080000 : disable alpha lists\n"
                             "00100000 : disable definition lists\n"
                             "00200000 : enable markdown extra footnotes\n"
                             "00400000 : disable extract style blocks\n"
                             "00800000 : enable fenced code blocks\n"
                             "01000000 : enable front matter\n";

// Asking for a listing is a successful run that writes to standard error and leaves standard
// output empty. It takes effect as soon as the option is met, so the -x and the valueless -f
// behind it, which are errors in UsageErrors, do no harm here.
TEST(Leafsmith, KeywordListings) {
    struct Case {
        std::vector<std::string> args;
        // Refers to one of the two listings above, which outlive the cases, so the long text is
        // not copied into each row.
        const std::string& err;
    };
    const Case cases[] = {
        {{"-f", "?"}, by_keyword},
        {{"-f?"}, by_keyword},
        {{"-F", "?"}, by_value},
        {{"-V", "-F", "?"}, by_value},                // the listing ends the run before any version
        {{"-F", "?", "-x", "-f"}, by_value},          // later options are never looked at
        {{"-f", "?", "no-such-file.md"}, by_keyword}, // and no input is read
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.input = "never read\n";
        RunResult r = leafsmith(c.args, options);
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
}

// One -V prints the version alone, and two or more add the flag listing, whether written together
// or apart. The message waits until the options are parsed: "-VVV -f footnotes" with 0x1000 in the
// environment lists both flags.
TEST(Leafsmith, VersionMessages) {
    struct Case {
        std::vector<std::string> args;
        const char* env;
        std::string out;
    };
    const Case cases[] = {
        {{"-V"}, nullptr, version_text + "\n"},
        {{"-V", "missing.md"}, nullptr, version_text + "\n"}, // no input is read
        {{"-VV"}, nullptr, version_text + plain_listing(0) + "\n"},
        {{"-V", "-V"}, "0x1000", version_text + plain_listing(TOC) + "\n"},
        {{"-VVV", "-f", "footnotes"}, "0x1000", version_text + plain_listing(TOC | FOOTNOTE) + "\n"},
    };
    for (const Case& c : cases) {
        RunResult r = leafsmith(c.args, with_flags(c.env));
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
    }
    // Checks the helper that the expected texts are built with: if plain_listing() gave an empty
    // string, the comparisons above would say little. The leading space is what separates the
    // listing from version_text. LINKS and IMAGE show for a zero word because their bits disable
    // them.
    EXPECT_EQ(plain_listing(0).substr(0, 12), " LINKS IMAGE");
}

// Unlike -V, the long options act at once, so the first one met decides: "--version --help" prints
// the version, and an invalid -x after --help is not reached. Both write to standard output.
TEST(Leafsmith, HelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        bool help; // else the version
    };
    const Case cases[] = {
        {{"--help"}, true},
        {{"--help", "missing.md"}, true}, // no input is read
        {{"-f", "toc", "--help", "-x"}, true},
        {{"--version"}, false},
        {{"-VV", "--version"}, false}, // the version alone, at once
        {{"--version", "--help"}, false},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.input = "never read\n";
        RunResult r = leafsmith(c.args, options);
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
        if (!c.help) {
            // The label is the last argument because two of the version cases start with the same
            // one.
            EXPECT_EQ(r.out, version_text + "\n") << c.args.back();
            continue;
        }
        // The usage line is compared exactly, but the rest of the help is only searched for the
        // option names, so its wording can change freely.
        EXPECT_EQ(r.out.substr(0, usage_line.size()), usage_line);
        // The space after -V makes the search find the option's own description, since the usage
        // line has "-V]" instead.
        for (const char* option : {"-f LIST", "-f '?'", "-F NUMBER", "-F '?'", "-V ", "--help", "--version"})
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    // As the value of -f it is a keyword list like any other.
    RunOptions options;
    options.input = "hi\n";
    // An option that takes a value takes the next argument even when it starts with dashes, so no
    // help is printed and the page is still made from standard input.
    RunResult r = leafsmith({"-f", "--help"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "unknown option <--help>\n");
    EXPECT_EQ(r.out, page("", "<p>hi</p>\n"));
}

// A bad option or a missing value gives status 1 and nothing on standard output. The "-V -q -V"
// case also shows that the version must not be printed before the remaining options have been
// parsed.
TEST(Leafsmith, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"-x"},   {"-F"},       {"-f"},       {"-V", "-q", "-V"}, {"-f", "toc", "-F"},
        {"--he"}, {"--versio"}, {"--help=x"}, {"--bogus"}, // long options are matched whole
    };
    for (const auto& args : cases) {
        RunOptions options;
        options.input = "hello\n";
        RunResult r = leafsmith(args, options);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        // getopt's own diagnostic comes first; its wording is the C library's.
        ASSERT_GT(r.err.size(), usage_line.size()) << args[0];
        // The assertion above must come first: the subtraction is unsigned, so with a shorter
        // message it would wrap round and substr() would throw. It also requires some text ahead
        // of the usage line.
        EXPECT_EQ(r.err.substr(r.err.size() - usage_line.size()), usage_line) << args[0];
    }
}

// A file operand is used instead of standard input, and a second operand is ignored. Arguments
// after "--" are operands. Empty input is no error: it gives a page whose body is a single
// newline.
TEST(Leafsmith, InputFromFileOrStandardInput) {
    TempDir dir;
    // The three leading % lines form a title block. The first becomes the page title and the other
    // two do not appear in the output; with noheader the same lines are ordinary paragraph text.
    dir.write("doc.md", "% The title\n% me\n% today\nfrom *file*\n");
    dir.write("other.md", "other\n");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string out;
    };
    const Case cases[] = {
        {{}, "from stdin\n", page("", "<p>from stdin</p>\n")},
        {{dir.file("doc.md")},
         "ignored\n",
         page("<title>The title</title>\n", "<p>from <em>file</em></p>\n")},
        {{dir.file("doc.md"), dir.file("other.md")},
         "",
         page("<title>The title</title>\n", "<p>from <em>file</em></p>\n")},
        {{"-f", "noheader", dir.file("doc.md")},
         "",
         page("", "<p>% The title\n% me\n% today\nfrom <em>file</em></p>\n")},
        {{"--", dir.file("other.md")}, "", page("", "<p>other</p>\n")},
        {{}, "", page("", "\n")},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.input = c.input;
        RunResult r = leafsmith(c.args, options);
        EXPECT_EQ(r.status, 0) << c.out;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// An input error is reported as the file name as given, a colon and the system's error text,
// without the program's name in front. Standard output must stay empty, so the page may not be
// started before the input has been read.
TEST(Leafsmith, InputErrors) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // After "--" the -V is a file name, looked up in the working directory, so this case relies on
    // no file of that name being there.
    const Case cases[] = {
        {{dir.file("missing.md")}, dir.file("missing.md") + ": No such file or directory\n"},
        {{"--", "-V"}, "-V: No such file or directory\n"},
        // A directory opens but cannot be read: that is an error, not an empty page.
        {{dir.path()}, dir.path() + ": Is a directory\n"},
    };
    for (const Case& c : cases) {
        RunResult r = leafsmith(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err);
    }
}

// Covers what goes into the head and how it is escaped. A title from a % block is copied as it
// stands while raw html is allowed and escaped once it is off; a title from front matter is
// escaped even when raw html is allowed.
TEST(Leafsmith, PageLayout) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* env;
        std::string input;
        std::string out;
    };
    // The environment values are bits from by_value: 8 disables raw html, and 0x1800000 is
    // 0x00800000 for fenced code plus 0x01000000 for front matter.
    const Case cases[] = {
        {"plain",
         {},
         nullptr,
         "% T & <i>x</i>\n% A\n% D\nhi\n",
         page("<title>T & <i>x</i></title>\n", "<p>hi</p>\n")},
        {"title escaped without raw html",
         {"-f", "nohtml"},
         nullptr,
         "% T & <i>x</i>\n% A\n% D\nhi\n",
         page("<title>T &amp; &lt;i&gt;x&lt;/i&gt;</title>\n", "<p>hi</p>\n")},
        {"raw html off from the environment",
         {},
         "8",
         "% a<b\n% A\n% D\n",
         page("<title>a&lt;b</title>\n", "\n")},
        {"styles in the head",
         {},
         nullptr,
         "<style>\np{}\n</style>\n\nhi\n",
         page("<style>\np{}\n</style>\n", "\n\n<p>hi</p>\n")}, // the separator stays
        {"styles left in the body",
         {"-f", "nostyle"},
         nullptr,
         "<style>p{}</style>\n",
         page("", "<style>p{}</style>\n\n")},
        {"front matter's title is plain text",
         {"-f", "frontmatter"},
         nullptr,
         "---\ntitle: \"T & <i>x</i>\"\n---\nhi\n",
         page("<title>T &amp; &lt;i&gt;x&lt;/i&gt;</title>\n", "<p>hi</p>\n")},
        {"the title block wins over front matter",
         {"-f", "frontmatter"},
         nullptr,
         "% T & <i>x</i>\n% A\n% D\n---\ntitle: other\n---\nhi\n",
         page("<title>T & <i>x</i></title>\n", "<p>hi</p>\n")},
        {"front matter and fences from the environment",
         {},
         "0x1800000",
         "---\ntitle: t\n---\n```c\n<x>\n```\n",
         page("<title>t</title>\n", "<pre><code class=\"language-c\">&lt;x&gt;\n</code></pre>\n")},
    };
    for (const Case& c : cases) {
        RunOptions options = with_flags(c.env);
        options.input = c.input;
        RunResult r = leafsmith(c.args, options);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }

    RunOptions options;
    options.input = "x\n";
    std::string out = leafsmith({}, options).out;
    // The newlines end the XML declaration, the doctype and the html line, so the distance between
    // two of them is the length of the later line plus its newline.
    std::size_t first = out.find('\n'), second = out.find('\n', first + 1),
                third = out.find('\n', second + 1);
    // The doctype is 110 characters and a newline, and the html line is 67 and a newline. These
    // numbers do not depend on page_top, so changing the program and page_top in the same way
    // would still fail here if a line's length changed.
    EXPECT_EQ(second - first, 111u);
    EXPECT_EQ(third - second, 68u);
}

// ---------------------------------------------------------------- output failures

TEST(Leafsmith, FullDiskIsAnError) {
    struct Case {
        std::vector<std::string> args;
    };
    const Case cases[] = {{{}}, {{"-V"}}, {{"-VV"}}};
    for (const Case& c : cases) {
        RunOptions options;
        options.input = "hello\n";
        options.stdout_path = "/dev/full";
        RunResult r = leafsmith(c.args, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "leafsmith: error writing output: No space left on device\n");
    }
}

TEST(Leafsmith, ClosedPipe) {
    // SIGPIPE's default action would end the program without a message, and an ignored SIGPIPE is
    // inherited across exec, so both starting states are run and must give the same result.
    for (bool ignored : {false, true}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The read end is closed before the program starts, so no reader exists and its first
        // write to the pipe fails. Were this end left open, a small page would fit in the pipe and
        // the run would succeed.
        close(fds[0]);
        RunOptions options;
        options.input = "hello\n";
        options.stdout_fd = fds[1];
        options.sigpipe_ignored = ignored;
        RunResult r = leafsmith({}, options);
        // The descriptor stays open in the test until the run is over because it serves as the
        // program's standard output. Closing it here keeps the next round from leaking one.
        close(fds[1]);
        // Whether or not SIGPIPE was ignored where it started, a closed pipe
        // is reported as a write error with status 1.
        EXPECT_EQ(r.signal, 0);
        // A zero signal above means that the program was not killed, so this status is one it
        // returned itself.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "leafsmith: error writing output: Broken pipe\n");
    }
}

} // namespace
} // namespace varnel
