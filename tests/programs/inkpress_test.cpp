// inkpress end to end: options and operands, the HTML 4 page byte for
// byte, output file naming with the ".text" fallback, fatal errors, and
// the refusals that protect the source and report failed writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runner.hpp"
#include "services/stream_capture.hpp"
#include "varnel/varnel.hpp"
#include "varnel/version.h"

namespace varnel {
namespace {

using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

// The name in this line comes from argument zero, so it holds only for runs that leave argv0
// alone; ProgramNameFromArgumentZero covers the others.
const std::string usage_line = "usage: inkpress [opts] source [dest]\n";

RunResult inkpress(const std::vector<std::string>& args, RunOptions options = {}) {
    return testing::run_program(testing::program_path("inkpress"), args, options);
}

// Runs with dir as the working directory, so operands can be short relative names and the messages
// show them exactly as given. Tests that need further options, such as a size limit, fill in
// RunOptions themselves.
RunResult inkpress_in(const TempDir& dir, const std::vector<std::string>& args,
                      const std::string& input = "") {
    RunOptions options;
    options.cwd = dir.path();
    options.input = input;
    return inkpress(args, options);
}

// There is no newline after the last meta tag, so whatever comes next, a style sheet link, a title
// or the closing head tag, continues on the same line.
const std::string page_top = "<!doctype html public \"-//W3C//DTD HTML 4.0 Transitional //EN\">\n"
                             "<html>\n"
                             "<head>\n"
                             "  <meta name=\"GENERATOR\" content=\"inkpress " VARNEL_VERSION " DL=VARNEL\">\n"
                             "  <meta http-equiv=\"Content-Type\"\n"
                             "        content=\"text/html; charset-us-ascii\">";

// The address goes in as it stands, with no escaping, even when it holds an ampersand or quotes.
std::string sheet_link(const std::string& href) {
    return "  <link rel=\"stylesheet\"\n        type=\"text/css\"\n        href=\"" + href + "\" />\n";
}

// Puts the expected page together from its variable parts. head and footer must bring their own
// newlines, and the footer lines stand inside the body element, after the converted text.
std::string page(const std::string& head, const std::string& body, const std::string& footer = "") {
    return page_top + head + "</head>\n<body>\n" + body + footer + "</body>\n</html>\n";
}

TEST(Inkpress, PageLayoutFromStandardInput) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::string out;
    };
    // Links come first in the head, then the title, then the -header lines; each kind keeps its
    // command-line order however the options are mixed. An option that takes a value takes the
    // next word whatever it looks like, and an empty value still gives a line. An empty title
    // gives no title element at all.
    const Case cases[] = {
        {"nothing around the body", {}, "hello\n", page("", "<p>hello</p>\n")},
        {"empty source", {}, "", page("", "\n")},
        {"style sheets",
         {"-css", "a.css", "-css", "b&c.css?x=\"1\""},
         "hi\n",
         page(sheet_link("a.css") + sheet_link("b&c.css?x=\"1\""), "<p>hi</p>\n")},
        {"title rendered as markdown",
         {},
         "% *Big* day\n% me\n% today\nhi\n",
         page("  <title><em>Big</em> day</title>\n", "<p>hi</p>\n")},
        {"empty title", {}, "%\n% me\n% today\nhi\n", page("", "<p>hi</p>\n")},
        {"head lines after the title",
         {"-header", "<meta name=\"x\">", "-header", "a & b"},
         "% T\n% A\n% D\nhi\n",
         page("  <title>T</title>\n  <meta name=\"x\">\n  a & b\n", "<p>hi</p>\n")},
        {"head lines without title", {"-header", "h"}, "hi\n", page("  h\n", "<p>hi</p>\n")},
        {"footer lines",
         {"-footer", "<hr>", "-footer", "&copy; me"},
         "hi\n",
         page("", "<p>hi</p>\n", "<hr>\n&copy; me\n")},
        {"mixed, in command-line order",
         {"-footer", "f1", "-css", "c1", "-header", "h1", "-css", "c2", "-footer", "f2", "-header", "h2"},
         "% T\n% A\n% D\nhi\n",
         page(sheet_link("c1") + sheet_link("c2") + "  <title>T</title>\n  h1\n  h2\n", "<p>hi</p>\n",
              "f1\nf2\n")},
        {"values that look like options",
         {"-css", "-header", "-footer", "-css"},
         "hi\n",
         page(sheet_link("-header"), "<p>hi</p>\n", "-css\n")},
        {"empty values", {"-header", "", "-footer", ""}, "hi\n", page("  \n", "<p>hi</p>\n", "\n")},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.input = c.input;
        RunResult r = inkpress(c.args, options);
        // Status, page and messages are compared in full, so a stray warning fails a case as
        // surely as a wrong byte.
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
    // Guards the expected text itself. From the last meta tag to the end there are 34 characters
    // on the first line, newline included, and 46 on the second, 80 in all, so a newline added at
    // the end of page_top would be caught here.
    EXPECT_EQ(page_top.size() - page_top.find("  <meta http-equiv"), 80u);
}

TEST(Inkpress, OutputFileNames) {
    struct Case {
        // The first group of names is created, but only the one equal to read gets the source
        // text; the rest are decoys or merely make a folder exist.
        std::vector<std::string> existing; // files made before the run
        std::vector<std::string> args;
        std::string read;       // the file that holds the source text
        std::string written;    // the page's file
        std::string links = ""; // style sheet links the options add
    };
    // The source is tried under the name given and then with ".text" added, so "notes" wins over
    // "notes.text" when both exist. The page's name comes from the file really opened: "a.md"
    // found as "a.md.text" gives "a.md.html". A given destination has its extension replaced by
    // ".html", or gets one if it has none. Option words are matched exactly, so "-CSS" and
    // "--css.md" are operands.
    const Case cases[] = {
        {{"notes.md"}, {"notes.md"}, "notes.md", "notes.html"},
        {{"notes.text"}, {"notes"}, "notes.text", "notes.html"},
        {{"notes", "notes.text"}, {"notes"}, "notes", "notes.html"},
        {{"a.md.text"}, {"a.md"}, "a.md.text", "a.md.html"},
        {{"readme"}, {"readme"}, "readme", "readme.html"},
        {{"x.text.text"}, {"x.text"}, "x.text.text", "x.text.html"},
        {{"s.md"}, {"s.md", "out.htm"}, "s.md", "out.html"},
        {{"s.md"}, {"s.md", "out"}, "s.md", "out.html"},
        {{"s.md"}, {"s.md", "-css"}, "s.md", "-css.html"}, // an option word after the source is an operand
        {{"-CSS"}, {"-CSS"}, "-CSS", "-CSS.html"},
        {{"--css.md"}, {"--css.md"}, "--css.md", "--css.html"},
        {{"s.md"}, {"-css", "c", "s.md"}, "s.md", "s.html", sheet_link("c")},
        {{"sub/s.md"}, {"sub/s.md"}, "sub/s.md", "sub/s.html"},
        {{"s.md", "out/keep"}, {"s.md", "out/page.x"}, "s.md", "out/page.html"},
        // Only the last path component has an extension.
        {{"drafts.old/readme"}, {"drafts.old/readme"}, "drafts.old/readme", "drafts.old/readme.html"},
        {{"s.md", "a.b/keep"}, {"s.md", "a.b/c"}, "s.md", "a.b/c.html"},
        // A destination ending in "/" is a folder for the source's page.
        {{"notes.md", "site/keep"}, {"notes.md", "site/"}, "notes.md", "site/notes.html"},
        {{"sub/notes.text", "site/keep"}, {"sub/notes", "site/"}, "sub/notes.text", "site/notes.html"},
        {{"drafts.old/a.b.md", "x.y/keep"},
         {"drafts.old/a.b.md", "x.y/"},
         "drafts.old/a.b.md",
         "x.y/a.b.html"},
        {{"sub/readme"}, {"sub/readme", "./"}, "sub/readme", "readme.html"},
        {{"s.md", "a/b/keep"}, {"s.md", "a//b//"}, "s.md", "a/b/s.html"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> expected_files;
        for (const std::string& name : c.existing) {
            // A plain name has the temporary directory itself as its parent, and
            // create_directories accepts a folder that already exists.
            std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
            dir.write(name, name == c.read ? "% T\n% A\n% D\nsource text\n" : "other\n");
        }
        // An old page is put in place first, so the comparison below also shows that the run
        // replaces it completely.
        dir.write(c.written, "stale earlier content that must go\n");
        // The text on standard input would show up in the page if the program read it although a
        // source was named.
        RunResult r = inkpress_in(dir, c.args, "standard input must not be read\n");
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        // Title and body come only from the file marked as read, so this proves both which file
        // was opened and where the page went.
        EXPECT_EQ(dir.read(c.written), page(c.links + "  <title>T</title>\n", "<p>source text</p>\n"))
            << c.written;
    }
}

TEST(Inkpress, ProgramNameFromArgumentZero) {
    struct Case {
        std::string argv0;
        std::string usage;
    };
    const Case cases[] = {
        {"/usr/local/bin/mdpage", "usage: mdpage [opts] source [dest]\n"},
        {"converter", "usage: converter [opts] source [dest]\n"},
    };
    for (const Case& c : cases) {
        RunOptions options;
        // Only the name passed as argument zero changes; the binary that runs is still inkpress.
        options.argv0 = c.argv0;
        // An option without its value is the shortest way to get the usage line.
        RunResult r = inkpress({"-css"}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.usage);

        // In a fresh, empty directory neither "nothing" nor "nothing.text" can exist, so both
        // attempts to open the source fail.
        TempDir dir;
        options.cwd = dir.path();
        r = inkpress({"nothing"}, options);
        EXPECT_EQ(r.status, 1);
        // Keeps what follows the last slash: 14 is its index in the first name, and substr(15)
        // gives "mdpage". Without a slash rfind gives npos, which plus one wraps to 0, so
        // "converter" stays whole.
        std::string name = c.argv0.substr(c.argv0.rfind('/') + 1);
        EXPECT_EQ(r.err, name + ": can't open either nothing or nothing.text\n");
    }
}

TEST(Inkpress, FlagOptions) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::string out;
        std::string err = "";
    };
    // The same fenced block is read with and without the flag; only with it does it become a pre
    // block with a language class.
    const std::string fence = "```c\nint *p;\n```\n";
    const std::string fenced = "<pre><code class=\"language-c\">int *p;\n</code></pre>\n";
    // The keyword and number rows for fenced code expect the same page, which ties 0x800000 to
    // "fencedcode". In a list, keywords before an unknown one stay in force: "toc" still gives its
    // anchor, and the run ends with status 0. A front matter title is plain text and is escaped,
    // while a title block's title is rendered as Markdown.
    const Case cases[] = {
        {"no flags: fences are code spans", {}, fence, page("", "<p><code>c\nint *p;\n</code></p>\n")},
        {"keyword", {"-f", "fencedcode"}, fence, page("", fenced)},
        {"number", {"-F", "0x800000"}, fence, page("", fenced)},
        {"-F replaces what came before",
         {"-f", "fencedcode", "-F", "0x1000"},
         "# H\n",
         page("", "<a name=\"H\"></a>\n<h1>H</h1>\n")},
        {"-f after -F adds to it",
         {"-F", "0x800000", "-f", "toc"},
         "# H\n" + fence,
         page("", "<a name=\"H\"></a>\n<h1>H</h1>\n\n" + fenced)},
        {"unknown keyword: reported, the rest of the list skipped",
         {"-f", "toc,bogus,fencedcode"},
         "# H\n",
         page("", "<a name=\"H\"></a>\n<h1>H</h1>\n"),
         "unknown option <toc,bogus,fencedcode>\n"},
        {"front matter's title escaped",
         {"-f", "frontmatter", "-header", "h"},
         "---\ntitle: \"*A* & <b>\"\n---\nhi\n",
         page("  <title>*A* &amp; &lt;b&gt;</title>\n  h\n", "<p>hi</p>\n")},
        {"front matter off",
         {},
         "---\ntitle: x\n---\nhi\n",
         page("", "<hr />\n\n<h2>title: x</h2>\n\n<p>hi</p>\n")},
        {"title block rendered under the flags",
         {"-f", "nohtml"},
         "% <b>T</b>\n% A\n% D\nhi\n",
         page("  <title>&lt;b>T&lt;/b></title>\n", "<p>hi</p>\n")},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.input = c.input;
        RunResult r = inkpress(c.args, options);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        // The message for an unknown keyword carries the whole list and no program name, so it is
        // compared exactly, like the page.
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

TEST(Inkpress, ListingsHelpAndVersion) {
    // The expected listings are taken from the library's own table, so a new flag needs no change
    // here. What is tested is that each option picks the right order and the right stream.
    testing::StreamCapture by_keyword, by_value;
    opt_show_table(by_keyword.stream(), TableOrder::BY_KEYWORD);
    opt_show_table(by_value.stream(), TableOrder::BY_VALUE);
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const std::string version = "inkpress: varnel " VARNEL_VERSION " DL=VARNEL\n";
    // Flag listings go to standard error and the version to standard output. Both end the run
    // where they are met: the three operands after "?" would otherwise be a usage error, and
    // "missing.md" is never looked for.
    const Case cases[] = {
        {{"-f", "?"}, "", by_keyword.text()},
        {{"-css", "x", "-F", "?", "a", "b", "c"}, "", by_value.text()}, // ends the run at once
        {{"--version"}, version, ""},
        {{"-css", "x", "--version", "missing.md"}, version, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        RunResult r = inkpress_in(dir, c.args, "never read\n");
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        // No page may appear, even where operands followed the option.
        EXPECT_TRUE(dir.entries().empty()) << c.args[0];
    }
    RunResult r = inkpress({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Only the first line and the option names are fixed, so the rest of the help can be reworded
    // without touching this test.
    EXPECT_EQ(r.out.substr(0, usage_line.size()), usage_line);
    for (const char* option :
         {"-css URL", "-header TEXT", "-footer TEXT", "-f LIST", "-F NUMBER", "--help", "--version"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST(Inkpress, CommandLineErrors) {
    // Two kinds of mistake: a last option that lacks its value, and more than two operands. In
    // "a.md -css x" the option word comes after the source, so it counts as an operand and makes
    // three.
    const std::vector<std::vector<std::string>> cases = {
        {"-css"},
        {"-f"},
        {"-css", "x", "-F"},
        {"-header", "h", "-footer"},
        {"a.md", "b", "c"},
        {"a.md", "-css", "x"},
        {"-css", "x", "a", "b", "c"},
    };
    for (const auto& args : cases) {
        TempDir dir;
        // The source exists, so the command line alone is at fault.
        dir.write("a.md", "a\n");
        RunResult r = inkpress_in(dir, args, "hi\n");
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, usage_line) << args[0];
        // The listing shows that no page was started before the arguments were judged.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.md"}) << args[0];
    }
}

TEST(Inkpress, FatalErrors) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string err;
        std::vector<std::string> files_after;
    };
    // A source that already ends in ".text" still gets the second try, so the message names
    // "gone.text.text". The file list is the same in each row, because a failed run must add
    // nothing, not even a partial page.
    const Case cases[] = {
        {"source under neither name",
         {"gone.md"},
         "inkpress: can't open either gone.md or gone.md.text\n",
         {"dir.d", "dir.d/inner.md", "src.md"}},
        {"already ends in .text",
         {"gone.text"},
         "inkpress: can't open either gone.text or gone.text.text\n",
         {"dir.d", "dir.d/inner.md", "src.md"}},
        {"output cannot be created",
         {"src.md", "no/such/dir/out"},
         "inkpress: can't write to no/such/dir/out.html\n",
         {"dir.d", "dir.d/inner.md", "src.md"}},
        // The whole source is read before the output is created.
        {"source cannot be read",
         {"dir.d"},
         "inkpress: can't read dir.d\n",
         {"dir.d", "dir.d/inner.md", "src.md"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("src.md", "x\n");
        std::filesystem::create_directory(dir.file("dir.d"));
        // The file inside dir.d shows that the folder's contents survive when the folder is given
        // as source.
        dir.write("dir.d/inner.md", "y\n");
        RunResult r = inkpress_in(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(dir.entries(), c.files_after) << c.what;
    }
}

// ---------------------------------------------------------------- a good page is never lost

TEST(Inkpress, FailedRunsKeepTheEarlierPage) {
    const std::string good = "<p>a good page from an earlier run</p>\n";
    // 2000 paragraphs of 49 bytes make 98000 bytes of source, so the page goes far beyond the 8192
    // limit used below and the failure comes after part of it has been written.
    std::string big;
    for (int i = 0; i < 2000; ++i)
        big += "A paragraph long enough to need several writes.\n\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // The rows that need no limit carry -1.
        long file_size_limit;
        std::string err;
    };
    // With "adir" alone the destination would be adir.html, a folder too, yet the message is about
    // reading: the source is read before the output is touched. With "adir a" the good page itself
    // is the destination. Under the size limit the system's "File too large" plays the part of a
    // full disk.
    const Case cases[] = {
        {"the source is a folder", {"adir"}, -1, "inkpress: can't read adir\n"},
        {"the source is a folder, destination given", {"adir", "a"}, -1, "inkpress: can't read adir\n"},
        {"the disk fills up", {"a.md"}, 8192, "inkpress: error writing a.html: File too large\n"},
        {"the destination is a folder", {"a.md", "adir"}, -1, "inkpress: can't write to adir.html\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_directory(dir.file("adir"));
        // This folder occupies the name that a destination of "adir" leads to, so the output
        // cannot be put there.
        std::filesystem::create_directory(dir.file("adir.html"));
        dir.write("a.md", big);
        dir.write("a.html", good);
        RunOptions options;
        options.cwd = dir.path();
        options.file_size_limit = c.file_size_limit;
        RunResult r = inkpress(c.args, options);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        // The earlier page must survive whole, so new text may take its place only once it has
        // been written completely.
        EXPECT_EQ(dir.read("a.html"), good) << c.what;
        // No temporary file is left behind.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.html", "a.md", "adir", "adir.html"})) << c.what;
    }
}

TEST(Inkpress, ReplacedPagesKeepTheirPermissions) {
    TempDir dir;
    dir.write("a.md", "new\n");
    dir.write("a.html", "old\n");
    // A mode of 0640 differs from the 0644 that a new file gets under the common umask of 022, so
    // a replacement made without copying the mode would show.
    ASSERT_EQ(chmod(dir.file("a.html").c_str(), 0640), 0);
    RunResult r = inkpress_in(dir, {"a.md"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("a.html"), page("", "<p>new</p>\n"));
    struct stat st;
    ASSERT_EQ(stat(dir.file("a.html").c_str(), &st), 0);
    // st_mode also holds the file type; the mask leaves the permission bits together with the
    // set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Just the source and its page remain, so nothing used on the way to the replacement stays in
    // the directory.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.html", "a.md"}));
}

// ---------------------------------------------------------------- the source is never the output

TEST(Inkpress, RefusesToOverwriteTheSource) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string named; // the output name in the message
    };
    // Comparing names would not be enough here. The rows reach one file by the same name, by
    // another path, by a hard link and by a symbolic link, so the test must be whether both names
    // lead to the same file. The message shows the output name as derived from the operand,
    // "sub/../page.html" and not a shortened form.
    const Case cases[] = {
        {"source ending in .html", {"page.html"}, "page.html"},
        {"destination names the source", {"page.html", "page.html"}, "page.html"},
        {"destination without extension", {"page.html", "page"}, "page.html"},
        {"another path to the same file", {"./page.html", "sub/../page"}, "sub/../page.html"},
        {"a hard link", {"page.html", "hard"}, "hard.html"},
        {"a symbolic link", {"page.html", "soft"}, "soft.html"},
        {"through the .text fallback", {"notes", "alias"}, "alias.html"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string source = "# Precious\n\nDo not lose me.\n";
        dir.write("page.html", source);
        dir.write("notes.text", source);
        // The folder must exist, or the path "sub/../page.html" would not resolve.
        std::filesystem::create_directory(dir.file("sub"));
        ASSERT_EQ(::link(dir.file("page.html").c_str(), dir.file("hard.html").c_str()), 0);
        // A symbolic link's target is taken relative to the link's own folder, so the bare name is
        // right here.
        ASSERT_EQ(symlink("page.html", dir.file("soft.html").c_str()), 0);
        // The source is given as "notes" and opened as notes.text, so the check has to use the
        // file really opened and not the word on the command line.
        ASSERT_EQ(symlink("notes.text", dir.file("alias.html").c_str()), 0);
        RunResult r = inkpress_in(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, "inkpress: output file " + c.named + " is the source; not overwriting it\n")
            << c.what;
        // Both possible sources are checked in each case, so damage to the one not named would be
        // seen as well.
        EXPECT_EQ(dir.read("page.html"), source) << c.what;
        EXPECT_EQ(dir.read("notes.text"), source) << c.what;
    }

    // A different file of the same name elsewhere is fine.
    TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    dir.write("page.html", "body\n");
    RunResult r = inkpress_in(dir, {"page.html", "out/page.html"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("out/page.html"), page("", "<p>body</p>\n"));
    // The page went to the other folder, and the source with the same file name is unchanged.
    EXPECT_EQ(dir.read("page.html"), "body\n");
}

// ---------------------------------------------------------------- output failures

TEST(Inkpress, WriteFailuresAreErrors) {
    {
        RunOptions options;
        options.input = "hello\n";
        // This device accepts an open but fails each write as if the disk were full, which brings
        // out the error only when the page is written.
        options.stdout_path = "/dev/full";
        RunResult r = inkpress({}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "inkpress: error writing standard output: No space left on device\n");
    }
    {
        TempDir dir;
        dir.write("s.md", "hello\n");
        // The output name is a link to a device. Replacing the link by a new file would succeed
        // and report nothing, so the expected error shows that the page is written through it.
        ASSERT_EQ(symlink("/dev/full", dir.file("full.html").c_str()), 0);
        RunResult r = inkpress_in(dir, {"s.md", "full"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "inkpress: error writing full.html: No space left on device\n");
    }
    for (bool ignored : {false, true}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The reader must be gone before the program starts; with one still open the short page
        // would fit in the pipe and the run would succeed.
        close(fds[0]);
        RunOptions options;
        options.input = "hello\n";
        options.stdout_fd = fds[1];
        options.sigpipe_ignored = ignored;
        RunResult r = inkpress({}, options);
        // The test still owns its copy of the write end after the run and closes it here, once in
        // each round.
        close(fds[1]);
        // Whether or not SIGPIPE was ignored where it started, a closed pipe
        // is reported as a write error with status 1.
        EXPECT_EQ(r.signal, 0);
        // The signal check above and this one belong together: the program has to live through the
        // failed write and then leave by itself with an error.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "inkpress: error writing standard output: Broken pipe\n");
    }
}

} // namespace
} // namespace varnel
