// quire end to end: trees mirrored below -o or pages beside their sources,
// pages byte-identical to inkpress's and leafsmith's (both run as programs),
// failures reported while the run goes on, --changed, --files-from, atomic
// page replacement, sources never overwritten, the output folder and folder
// loops never walked, and the command line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "runner.hpp"
#include "support/cases.hpp"

extern char** environ;

namespace varnel {
namespace {

namespace fs = std::filesystem;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

const std::string epoch = "1700000000";

RunResult run(const std::string& program, const TempDir& dir, const std::vector<std::string>& args,
              const std::string& input = "") {
    RunOptions options;
    options.cwd = dir.path();
    options.input = input;
    options.env = {{"SOURCE_DATE_EPOCH", epoch}, {"MARKDOWN_FLAGS", std::nullopt}};
    return testing::run_program(testing::program_path(program), args, options);
}

RunResult quire(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
    return run("quire", dir, args, input);
}

void put(const TempDir& dir, const std::string& name, const std::string& text) {
    fs::create_directories(fs::path(dir.file(name)).parent_path());
    dir.write(name, text);
}

// The regular files below `root` (a path inside `dir`), relative to it.
std::vector<std::string> files_below(const TempDir& dir, const std::string& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir.file(root))) {
        if (entry.is_regular_file() && !entry.is_symlink())
            names.push_back(fs::relative(entry.path(), dir.file(root)).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The counts of the summary line, which must end standard error.
struct Summary {
    long pages = -1, failed = -1, skipped = -1;
};
Summary summary_of(const std::string& err) {
    static const std::regex line(
        "quire: (\\d+) pages, \\d+\\.\\d MB in \\d+\\.\\d\\d s \\((\\d+) failed, (\\d+) "
        "skipped\\)\n$");
    std::smatch m;
    Summary s;
    if (std::regex_search(err, m, line)) {
        s.pages = std::stol(m[1]);
        s.failed = std::stol(m[2]);
        s.skipped = std::stol(m[3]);
    }
    return s;
}

// The lines of standard error before the summary line, sorted: the
// threads report in no fixed order.
using Lines = std::vector<std::string>;
Lines messages_of(const std::string& err) {
    Lines lines;
    std::size_t at = 0;
    while (at < err.size()) {
        std::size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        lines.push_back(err.substr(at, end - at));
        at = end;
    }
    if (!lines.empty() && summary_of(lines.back()).pages >= 0)
        lines.pop_back();
    std::sort(lines.begin(), lines.end());
    return lines;
}

const std::string simple_page_top = "<!doctype html public \"-//W3C//DTD HTML 4.0 Transitional //EN\">\n"
                                    "<html>\n<head>\n"
                                    "  <meta name=\"GENERATOR\" content=\"inkpress 2.1.6 DL=VARNEL\">\n"
                                    "  <meta http-equiv=\"Content-Type\"\n"
                                    "        content=\"text/html; charset-us-ascii\">";
std::string simple_page(const std::string& body) {
    return simple_page_top + "</head>\n<body>\n" + body + "</body>\n</html>\n";
}

// ---------------------------------------------------------------- finding the sources

TEST(Quire, MirrorsTheTreeBelowTheOutputFolder) {
    TempDir dir;
    put(dir, "src/a.md", "a\n");
    put(dir, "src/sub/b.markdown", "b\n");
    put(dir, "src/sub/deep/c.text", "c\n");
    put(dir, "src/notes.txt", "not markdown\n");
    put(dir, "src/.hidden.md", "hidden\n");
    put(dir, "src/.git/x.md", "in a hidden folder\n");
    put(dir, "src/folder.md/d.md", "a folder with a markdown name is walked\n");
    put(dir, "src/empty/readme.txt", "no page, so no folder either\n");
    put(dir, "src/sub/deep/x.MD", "extensions are exact\n");

    RunResult r = quire(dir, {"-o", "out", "src/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(messages_of(r.err), (Lines{}));
    EXPECT_EQ(summary_of(r.err).pages, 4) << r.err;
    EXPECT_EQ(files_below(dir, "out"),
              (std::vector<std::string>{"a.html", "folder.md/d.html", "sub/b.html", "sub/deep/c.html"}));
    EXPECT_FALSE(fs::exists(dir.file("out/empty")));
    EXPECT_EQ(dir.read("out/sub/deep/c.html"), simple_page("<p>c</p>\n"));

    // A file operand lands below the output folder by its name; a folder
    // operand mirrors from itself.
    r = quire(dir, {"-o", "out2/nested", "src/sub/deep/c.text", "src/sub"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_below(dir, "out2/nested"), (std::vector<std::string>{"b.html", "c.html", "deep/c.html"}));

    // Without -o each page goes beside its source.
    r = quire(dir, {"src"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* page : {"src/a.html", "src/sub/b.html", "src/sub/deep/c.html", "src/folder.md/d.html"})
        EXPECT_TRUE(dir.exists(page)) << page;
    EXPECT_FALSE(dir.exists("src/.hidden.html"));
    EXPECT_FALSE(dir.exists("src/.git/x.html"));
}

TEST(Quire, FollowsLinksButNotLoopsNorTheOutputFolder) {
    TempDir dir;
    put(dir, "elsewhere/real.md", "real\n");
    put(dir, "shared/s.md", "shared\n");
    put(dir, "src/a.md", "a\n");
    put(dir, "src/site/old.md", "inside the output folder\n");
    ASSERT_EQ(symlink("../elsewhere/real.md", dir.file("src/linked.md").c_str()), 0);
    ASSERT_EQ(symlink("../shared", dir.file("src/alias").c_str()), 0);
    ASSERT_EQ(symlink(".", dir.file("src/self").c_str()), 0);
    fs::create_directories(dir.file("src/sub"));
    ASSERT_EQ(symlink("..", dir.file("src/sub/up").c_str()), 0);
    ASSERT_EQ(symlink("nowhere.md", dir.file("src/sub/dangling.md").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("src/sub/dangling").c_str()), 0); // no source: nothing to say

    RunResult r = quire(dir, {"-o", "src/site", "src"});
    EXPECT_EQ(r.status, 1) << r.err; // the dangling link
    EXPECT_EQ(messages_of(r.err), (Lines{"quire: src/self: folder loop, not followed\n",
                                         "quire: src/sub/dangling.md: No such file or directory\n",
                                         "quire: src/sub/up: folder loop, not followed\n"}));
    Summary s = summary_of(r.err);
    EXPECT_EQ(s.pages, 3);
    EXPECT_EQ(s.failed, 1);
    EXPECT_EQ(files_below(dir, "src/site"),
              (std::vector<std::string>{"a.html", "alias/s.html", "linked.html", "old.md"}));
}

TEST(Quire, EachPageOnceAndNoTwoSourcesForOnePage) {
    TempDir dir;
    put(dir, "src/a.md", "a\n");
    put(dir, "src/b.md", "b\n");
    put(dir, "src/b.text", "another b\n");

    // Overlapping sources name the same files again: each page is made once.
    RunResult r = quire(dir, {"src", "src/a.md", "src/", "--files-from", "-"}, "src/a.md\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(messages_of(r.err), (Lines{"quire: src/b.text: its page src/b.html is made from src/b.md\n"}));
    Summary s = summary_of(r.err);
    EXPECT_EQ(s.pages, 2);
    EXPECT_EQ(s.failed, 1);
    EXPECT_EQ(dir.read("src/b.html"), simple_page("<p>b</p>\n"));
}

TEST(Quire, OneFolderWalkedGivesEachPageOneSource) {
    TempDir dir;
    put(dir, "src/a.md", "a\n");
    put(dir, "src/a.n.md", "a.n\n"); // by name between a.md and a.text
    put(dir, "src/a.text", "another a\n");
    put(dir, "src/a.markdown", "first a\n");
    put(dir, "src/sub/a.md", "sub a\n"); // another folder: another page

    RunResult r = quire(dir, {"src"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(messages_of(r.err),
              (Lines{"quire: src/a.md: its page src/a.html is made from src/a.markdown\n",
                     "quire: src/a.text: its page src/a.html is made from src/a.markdown\n"}));
    Summary s = summary_of(r.err);
    EXPECT_EQ(s.pages, 3);
    EXPECT_EQ(s.failed, 2);
    EXPECT_EQ(dir.read("src/a.html"), simple_page("<p>first a</p>\n"));
    EXPECT_EQ(dir.read("src/a.n.html"), simple_page("<p>a.n</p>\n"));
    EXPECT_EQ(dir.read("src/sub/a.html"), simple_page("<p>sub a</p>\n"));
}

TEST(Quire, EveryPageOfManyFoldersExactlyOnce) {
    // More folders than are handed out in turn, of different sizes.
    TempDir dir;
    std::vector<std::string> expected;
    for (int folder = 0; folder < 90; ++folder) {
        for (int file = 0; file <= folder % 7; ++file) {
            std::string name = "f" + std::to_string(folder) + "/p" + std::to_string(file);
            put(dir, "src/" + name + ".md", name + "\n");
            expected.push_back(name + ".html");
        }
    }
    std::sort(expected.begin(), expected.end());
    RunResult r = quire(dir, {"-j", "3", "-o", "out", "src"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(summary_of(r.err).pages, static_cast<long>(expected.size())) << r.err;
    EXPECT_EQ(files_below(dir, "out"), expected);
    EXPECT_EQ(dir.read("out/f89/p5.html"), simple_page("<p>f89/p5</p>\n"));
}

// Workers name files relative to their folders, holding at most a quarter
// of the descriptors allowed open for them; here far more folders than
// that come in turn, each replacing an earlier one's descriptor: every page
// is made, beside its source and below -o, also when the process may open
// only a few descriptors.
TEST(Quire, PagesOfMoreFoldersThanAreHeldOpen) {
    TempDir dir;
    std::vector<std::string> sources, pages;
    for (int folder = 0; folder < 300; ++folder) {
        std::string name = "d" + std::to_string(folder) + "/p";
        put(dir, "src/" + name + ".md", name + "\n");
        sources.push_back(name + ".md");
        pages.push_back(name + ".html");
    }
    std::sort(sources.begin(), sources.end());
    std::sort(pages.begin(), pages.end());
    for (bool mirrored : {false, true}) {
        std::vector<std::string> args = {"-j", "1", "src"};
        if (mirrored)
            args.insert(args.begin(), {"-o", "out"});
        RunOptions options;
        options.cwd = dir.path();
        options.env = {{"SOURCE_DATE_EPOCH", epoch}, {"MARKDOWN_FLAGS", std::nullopt}};
        options.open_files_limit = 32;
        RunResult r = testing::run_program(testing::program_path("quire"), args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(summary_of(r.err).pages, 300) << r.err;
        if (mirrored) {
            EXPECT_EQ(files_below(dir, "out"), pages);
        } else {
            std::vector<std::string> both = sources;
            both.insert(both.end(), pages.begin(), pages.end());
            std::sort(both.begin(), both.end());
            EXPECT_EQ(files_below(dir, "src"), both);
        }
        EXPECT_EQ(dir.read(mirrored ? "out/d299/p.html" : "src/d299/p.html"), simple_page("<p>d299/p</p>\n"));
    }
}

// Runs quire in `dir` with system call `refused` failing with `reason`
// (as some sandboxes refuse calls), under a descriptor limit of `files`:
// its exit status (-1 where filters cannot be set here) and standard error.
std::pair<int, std::string> quire_refused(TempDir& dir, const std::vector<std::string>& options, int refused,
                                          int reason, rlim_t files) {
    std::string program = testing::program_path("quire");
    std::vector<std::string> args = options;
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string err_path = dir.file("err");
    struct sock_filter refuse[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(refused), 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(reason) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog filter = {sizeof refuse / sizeof refuse[0], refuse};
    const struct rlimit limit = {files, files};
    pid_t pid = fork();
    if (pid < 0)
        return {-1, "fork failed"};
    if (pid == 0) {
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDWR);
        if (err < 0 || null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(dir.path().c_str()) != 0)
            _exit(125);
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
            _exit(126);
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
    }
    int status = -1;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return {-2, "quire did not exit"};
    if (WEXITSTATUS(status) == 126)
        return {-1, ""};
    return {WEXITSTATUS(status), dir.read("err")};
}

// Where the system refuses the workers descriptor tables of their own (as
// some sandboxes refuse unshare), they share the room for folders: with
// more workers than that room, none holds a folder open, and every page is
// made though all the workers' files are open in one small table.
TEST(Quire, WorkersSharingOneDescriptorTable) {
    TempDir dir;
    std::vector<std::string> pages;
    for (int folder = 0; folder < 300; ++folder) {
        std::string name = "d" + std::to_string(folder) + "/p";
        put(dir, "src/" + name + ".md", name + "\n");
        pages.push_back(name + ".html");
    }
    std::sort(pages.begin(), pages.end());
    // Standard input, output and error, one file per worker and the walk's
    // folder fit in 24; a folder held by each worker as well would not.
    auto [status, err] = quire_refused(dir, {"-j", "15", "-o", "out", "src"}, __NR_unshare, EPERM, 24);
    if (status == -1)
        GTEST_SKIP() << "no system call filters here";
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(summary_of(err).pages, 300) << err;
    EXPECT_EQ(files_below(dir, "out"), pages);
}

// Where no thread can be started at all, the main thread converts the
// whole run itself.
TEST(Quire, NoThreadToStart) {
    TempDir dir;
    put(dir, "src/a.md", "a\n");
    put(dir, "src/sub/b.md", "b\n");
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        std::string out = std::string("out") + threads;
        auto [status, err] = quire_refused(dir, {"-j", threads, "-o", out, "src"}, __NR_clone3, EPERM, 1024);
        if (status == -1)
            GTEST_SKIP() << "no system call filters here";
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(summary_of(err).pages, 2) << err;
        EXPECT_EQ(files_below(dir, out), (std::vector<std::string>{"a.html", "sub/b.html"}));
    }
}

// ---------------------------------------------------------------- the pages themselves

// Every case file's Markdown, and documents that exercise the page's head,
// as one tree.
std::vector<std::string> put_sample_tree(const TempDir& dir) {
    std::vector<std::string> names;
    for (const testing::CaseFile& c : testing::load_cases(VARNEL_CASES_DIR)) {
        std::string name = fs::path(c.name).replace_extension(".md").string();
        put(dir, "tree/" + name, c.markdown);
        names.push_back(name);
    }
    const std::map<std::string, std::string> extra = {
        {"head/title.md", "% A *bold* title & more\n% me\n% today\n\nBody.\n"},
        {"head/mail.md", "Write to <someone@example.com> or <other@example.org>.\n"},
        {"head/style.md", "<style>\np { color: red; }\n</style>\n\ntext\n"},
        {"head/notes.md", "A[^1] and a [link][r].\n\n[^1]: note\n[r]: http://x.test/ \"T\"\n"},
        {"head/empty.md", ""},
    };
    for (const auto& [name, text] : extra) {
        put(dir, "tree/" + name, text);
        names.push_back(name);
    }
    return names;
}

TEST(Quire, Html4PagesAreInkpressPages) {
    TempDir dir;
    std::vector<std::string> names = put_sample_tree(dir);
    const std::vector<std::string> parts = {"-css",    "s.css", "-header", "<meta name=\"x\">",
                                            "-footer", "<hr>"};
    for (const std::vector<std::string>& flags :
         {std::vector<std::string>{}, std::vector<std::string>{"-f", "toc,footnotes,fencedcode"}}) {
        std::vector<std::string> args = parts;
        args.insert(args.end(), flags.begin(), flags.end());
        args.insert(args.end(), {"-j", "4", "-q", "-o", "out", "tree"});
        RunResult r = quire(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, ""); // -q

        fs::create_directories(dir.file("ink"));
        for (const std::string& name : names) {
            std::vector<std::string> ink_args = parts;
            ink_args.insert(ink_args.end(), flags.begin(), flags.end());
            ink_args.insert(ink_args.end(), {"tree/" + name, "ink/page"});
            RunResult ink = run("inkpress", dir, ink_args);
            ASSERT_EQ(ink.status, 0) << name << ": " << ink.err;
            std::string page = fs::path(name).replace_extension(".html").string();
            EXPECT_EQ(dir.read("out/" + page), dir.read("ink/page.html")) << name;
        }
        fs::remove_all(dir.file("out"));
    }
}

TEST(Quire, XhtmlPagesAreLeafsmithPages) {
    TempDir dir;
    std::vector<std::string> names = put_sample_tree(dir);
    struct Flags {
        std::string environment; // MARKDOWN_FLAGS, or empty
        std::vector<std::string> options;
    };
    const Flags settings[] = {
        {"", {}},
        {"0x1000", {"-f", "footnotes,nohtml"}},
        {"0x1000", {"-F", "0x200000", "-f", "cdata,autolink,-style"}},
    };
    for (const Flags& f : settings) {
        for (const char* threads : {"1", "8"}) {
            std::vector<std::string> args = f.options;
            args.insert(args.end(), {"--page", "xhtml", "-j", threads, "-o", "out", "tree"});
            RunOptions options;
            options.cwd = dir.path();
            options.env = {{"SOURCE_DATE_EPOCH", epoch}};
            options.env.emplace_back("MARKDOWN_FLAGS",
                                     f.environment.empty() ? std::nullopt : std::optional(f.environment));
            RunResult r = testing::run_program(testing::program_path("quire"), args, options);
            ASSERT_EQ(r.status, 0) << r.err;
            if (std::string(threads) == "8")
                continue; // the pages of -j 1 were checked; these must equal them as well
            for (const std::string& name : names) {
                std::vector<std::string> leaf_args = f.options;
                leaf_args.push_back("tree/" + name);
                RunResult leaf = testing::run_program(testing::program_path("leafsmith"), leaf_args, options);
                ASSERT_EQ(leaf.status, 0) << name << ": " << leaf.err;
                std::string page = fs::path(name).replace_extension(".html").string();
                EXPECT_EQ(dir.read("out/" + page), leaf.out) << name << " " << f.environment;
                dir.write("out/" + page + ".seen", leaf.out);
            }
        }
        // The run on 8 threads replaced every page with the same bytes.
        for (const std::string& name : names) {
            std::string page = fs::path(name).replace_extension(".html").string();
            EXPECT_EQ(dir.read("out/" + page), dir.read("out/" + page + ".seen")) << name;
        }
        fs::remove_all(dir.file("out"));
    }
}

// ---------------------------------------------------------------- failures

TEST(Quire, FailuresAreReportedAndTheRunGoesOn) {
    TempDir dir;
    put(dir, "src/good.md", "good\n");
    put(dir, "src/z/fine.md", "fine\n");
    ASSERT_EQ(mkfifo(dir.file("src/pipe.md").c_str(), 0644), 0);
    put(dir, "src/blocked/x.md", "its output folder is a file\n");
    put(dir, "out/blocked", "a file where a folder should be\n");
    put(dir, "src/page.md", "its page is a folder\n");
    fs::create_directories(dir.file("out/page.html"));

    RunResult r = quire(dir, {"-o", "out", "missing.md", "src"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        messages_of(r.err),
        (Lines{"quire: missing.md: No such file or directory\n", "quire: out/blocked: Not a directory\n",
               "quire: out/page.html: Is a directory\n", "quire: src/pipe.md: not a regular file\n"}));
    Summary s = summary_of(r.err);
    EXPECT_EQ(s.pages, 2);
    EXPECT_EQ(s.failed, 4);
    EXPECT_EQ(dir.read("out/good.html"), simple_page("<p>good</p>\n"));
    EXPECT_EQ(dir.read("out/z/fine.html"), simple_page("<p>fine</p>\n"));

    // A write that fails is a failure of that page.
    TempDir full;
    put(full, "a.md", "a\n");
    ASSERT_EQ(symlink("/dev/full", full.file("a.html").c_str()), 0);
    r = quire(full, {"a.md"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(messages_of(r.err), (Lines{"quire: a.html: No space left on device\n"}));
}

TEST(Quire, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;       // exact, or "" for none
        std::string err_start; // what standard error begins with
    };
    const std::string usage = "usage: quire [options] SOURCE...\n";
    const Case cases[] = {
        {{}, 2, "", "quire: nothing to convert\n" + usage},
        {{"-x", "a.md"}, 2, "", "quire: unknown option -x\n" + usage},
        {{"--bogus", "a.md"}, 2, "", "quire: unknown option --bogus\n" + usage},
        {{"-j", "0", "a.md"}, 2, "", "quire: -j 0: not a number of threads\n"},
        {{"-jx", "a.md"}, 2, "", "quire: -j x: not a number of threads\n"},
        {{"a.md", "-o"}, 2, "", "quire: -o needs a value\n"},
        {{"a.md", "-css"}, 2, "", "quire: -css needs a value\n"},
        {{"--page", "pdf", "a.md"}, 2, "", "quire: --page pdf: the forms are html4 and xhtml\n"},
        {{"--changed=yes", "a.md"}, 2, "", "quire: --changed takes no value\n"},
        {{"-f", "toc,bogus", "a.md"}, 2, "", "quire: -f toc,bogus: unknown keyword"},
        {{"--files-from"}, 2, "", "quire: --files-from needs a value\n"},
        {{"--version"}, 0, "quire: varnel 2.1.6 DL=VARNEL\n", ""},
        {{"-f", "?"}, 0, "", "             1.0 : markdown 1.0 compatibility\n"},
        {{"-F", "?"}, 0, "", "00000001 : disable links\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        put(dir, "a.md", "a\n");
        RunResult r = quire(dir, c.args);
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << what;
        if (c.err_start.empty()) {
            EXPECT_EQ(r.err, "") << what;
        }
        EXPECT_FALSE(dir.exists("a.html")) << what;
    }

    TempDir dir;
    RunResult help = quire(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, usage.size()), usage);
    EXPECT_NE(help.out.find("--files-from FILE"), std::string::npos);
    EXPECT_EQ(help.err, "");

    // Options may follow operands and cluster; "--" ends them.
    put(dir, "-q.md", "dash\n");
    RunResult r = quire(dir, {"-0qj2", "--", "-q.md"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("-q.html"), simple_page("<p>dash</p>\n"));
}

// ---------------------------------------------------------------- --changed and --files-from

TEST(Quire, ChangedSkipsPagesNewerThanTheirSources) {
    TempDir dir;
    put(dir, "src/old.md", "old\n");
    put(dir, "src/new.md", "new\n");
    put(dir, "src/none.md", "no page yet\n");
    put(dir, "src/old.html", "stale\n");
    put(dir, "src/new.html", "kept\n");
    auto set_time = [&](const std::string& name, time_t when) {
        struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir.file(name).c_str(), times, 0), 0);
    };
    set_time("src/old.md", 1600000000);
    set_time("src/old.html", 1500000000); // older than its source: made again
    set_time("src/new.md", 1500000000);
    set_time("src/new.html", 1600000000); // newer: skipped

    RunResult r = quire(dir, {"--changed", "src"});
    EXPECT_EQ(r.status, 0) << r.err;
    Summary s = summary_of(r.err);
    EXPECT_EQ(s.pages, 2);
    EXPECT_EQ(s.skipped, 1);
    EXPECT_EQ(dir.read("src/old.html"), simple_page("<p>old</p>\n"));
    EXPECT_EQ(dir.read("src/new.html"), "kept\n");
    EXPECT_EQ(dir.read("src/none.html"), simple_page("<p>no page yet</p>\n"));

    // Right after a run every page is newer than its source.
    r = quire(dir, {"--changed", "src"});
    s = summary_of(r.err);
    EXPECT_EQ(s.pages, 0);
    EXPECT_EQ(s.skipped, 3);
}

TEST(Quire, FilesFromLists) {
    TempDir dir;
    put(dir, "docs/a b.md", "a b\n");
    put(dir, "docs/line\nbreak.md", "line break\n");
    put(dir, "docs/sub/c.txt", "any name is taken from a list\n");
    put(dir, "list", "docs/sub/c.txt\n./docs//a b.md\n\ndocs/sub\n");

    RunResult r = quire(dir, {"-o", "out", "--files-from", "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(messages_of(r.err), (Lines{"quire: docs/sub: not a regular file\n"}));
    EXPECT_EQ(files_below(dir, "out"), (std::vector<std::string>{"docs/a b.html", "docs/sub/c.html"}));

    // NUL-separated, from standard input; absolute paths have no place below -o.
    std::string absolute = dir.file("docs/a b.md");
    std::string list = std::string("docs/line\nbreak.md") + '\0' + absolute + '\0';
    r = quire(dir, {"-0", "-o", "out0", "--files-from=-"}, list);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        messages_of(r.err),
        (Lines{"quire: " + absolute + ": an absolute path, or one through .., has no place below out0\n"}));
    EXPECT_EQ(files_below(dir, "out0"), (std::vector<std::string>{"docs/line\nbreak.html"}));

    // Without -o any listed path is fine: the page goes beside it.
    r = quire(dir, {"-0", "--files-from", "-"}, absolute + '\0');
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("docs/a b.html"), simple_page("<p>a b</p>\n"));
}

// ---------------------------------------------------------------- safe writes

TEST(Quire, PagesAreReplacedWholeAndKeepTheirPermissions) {
    TempDir dir;
    put(dir, "src/a.md", "new text\n");
    put(dir, "src/a.html", "the old page\n");
    ASSERT_EQ(chmod(dir.file("src/a.html").c_str(), 0640), 0);
    // A second name for the old page's file: a page rewritten in place
    // would change it too.
    ASSERT_EQ(::link(dir.file("src/a.html").c_str(), dir.file("old-copy").c_str()), 0);

    RunResult r = quire(dir, {"src"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("src/a.html"), simple_page("<p>new text</p>\n"));
    EXPECT_EQ(dir.read("old-copy"), "the old page\n");
    struct stat st;
    ASSERT_EQ(::stat(dir.file("src/a.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Nothing else is left behind.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"old-copy", "src", "src/a.html", "src/a.md"}));
}

// Interrupted while its pages replace others (through named temporary
// files), quire ends by the signal and leaves no temporary file behind:
// each page is its old self or the whole new page.
TEST(Quire, AnInterruptLeavesNoTemporaryFiles) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 60000; ++i)
        text += "Some *words*, `code` and a [link](/l" + std::to_string(i) + ") in paragraph " +
                std::to_string(i) + ".\n\n";
    const int count = 8;
    for (int i = 0; i < count; ++i) {
        put(dir, "src/p" + std::to_string(i) + ".md", text);
        put(dir, "src/p" + std::to_string(i) + ".html", "old\n");
    }

    // Started as a shell starts a command in the foreground: whatever this
    // test inherited, the signal has its default action and is not blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = testing::program_path("quire");
    std::vector<std::string> args = {program, "-j", "2", "src"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    // The signal goes as soon as a temporary file shows.
    auto temporary_shows = [&] {
        for (const auto& entry : fs::directory_iterator(dir.file("src"))) {
            if (entry.path().filename().string()[0] == '.')
                return true;
        }
        return false;
    };
    bool interrupted = false;
    int status = -1;
    for (int waited = 0; waited < 200000; ++waited) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        if (temporary_shows()) {
            interrupted = kill(pid, SIGINT) == 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (pid > 0) {
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    if (!interrupted)
        GTEST_SKIP() << "every page was made before a temporary file showed";
    // (Unless every page was made between the look and the signal.)
    EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == SIGINT
                                    : WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << status;

    RunResult whole = quire(dir, {"-o", "whole", "src"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) {
        std::string page = "p" + std::to_string(i) + ".html";
        std::string made = dir.read("src/" + page);
        if (made != "old\n") {
            EXPECT_EQ(made, dir.read("whole/" + page)) << page;
        }
        expected.push_back("p" + std::to_string(i) + ".html");
        expected.push_back("p" + std::to_string(i) + ".md");
    }
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir.file("src")))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

TEST(Quire, NeverOverwritesASource) {
    TempDir dir;
    const std::string precious = "# Precious\n";
    put(dir, "x.html", precious); // a Markdown file named like a page
    put(dir, "a.md", "a\n");      // whose page is the file above
    put(dir, "src/b.md", precious);
    ASSERT_EQ(symlink("b.md", dir.file("src/b.html").c_str()), 0);

    RunResult r = quire(dir, {"x.html", "src"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(messages_of(r.err), (Lines{"quire: src/b.html: the page is a source file; not overwriting it\n",
                                         "quire: x.html: the page is a source file; not overwriting it\n"}));
    r = quire(dir, {"a.md", "x.html"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quire: x.html: the page is a source file; not overwriting it\n"),
              std::string::npos);
    EXPECT_EQ(dir.read("x.html"), precious);
    EXPECT_EQ(dir.read("src/b.md"), precious);

    // Nor another source that a page's link leads to, in the tree or below
    // the output folder.
    TempDir tree;
    put(tree, "src/a.md", "a\n");
    put(tree, "src/b.md", precious);
    put(tree, "src/c.md", "c\n");
    ASSERT_EQ(symlink("b.md", tree.file("src/a.html").c_str()), 0);
    r = quire(tree, {"src"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(messages_of(r.err),
              (Lines{"quire: src/a.html: the page is a source file; not overwriting it\n"}));
    EXPECT_EQ(tree.read("src/b.md"), precious);
    fs::create_directories(tree.file("out"));
    ASSERT_EQ(symlink("../src/c.md", tree.file("out/b.html").c_str()), 0);
    r = quire(tree, {"-o", "out", "src"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(messages_of(r.err),
              (Lines{"quire: out/b.html: the page is a source file; not overwriting it\n"}));
    EXPECT_EQ(tree.read("src/c.md"), "c\n");
    EXPECT_EQ(tree.read("out/a.html"), simple_page("<p>a</p>\n"));
}

TEST(Quire, StandardErrorWithoutATerminal) {
    TempDir dir;
    put(dir, "a.md", "a\n");
    RunResult r = quire(dir, {"a.md"});
    EXPECT_EQ(r.status, 0);
    // No progress bar: the summary line alone.
    EXPECT_EQ(messages_of(r.err), (Lines{}));
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    EXPECT_EQ(summary_of(r.err).pages, 1) << r.err;
}

// On a terminal the bar shows while pages are being found and made.  The
// list on standard input stays open until the bar shows the first page
// made: a page does not wait for the end of a list that is still coming.
TEST(Quire, ProgressBarOnATerminal) {
    TempDir dir;
    put(dir, "a.md", "a\n");
    put(dir, "b.md", "b\n");
    int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    std::string side = ptsname(terminal);
    int list[2];
    ASSERT_EQ(pipe(list), 0);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, list[0], 0);
    posix_spawn_file_actions_addclose(&actions, list[1]);
    posix_spawn_file_actions_addopen(&actions, 2, side.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    std::string program = testing::program_path("quire");
    std::vector<std::string> args = {program, "-j", "1", "--files-from", "-"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(list[0]);

    // Read the terminal until the bar (drawn with a carriage return) shows
    // the page made, then end the list.
    auto read_until = [&](const std::string& wanted, std::string& seen) {
        char chunk[4096];
        for (int waited = 0; seen.find(wanted) == std::string::npos && waited < 600; ++waited) {
            struct pollfd p = {terminal, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                ssize_t n = read(terminal, chunk, sizeof chunk);
                if (n <= 0)
                    break;
                seen.append(chunk, static_cast<std::size_t>(n));
            }
        }
    };
    ASSERT_EQ(write(list[1], "a.md\n", 5), 5);
    std::string seen;
    read_until(" 1/1+ pages", seen);
    EXPECT_NE(seen.find("\rquire: "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" 1/1+ pages"), std::string::npos) << seen;
    ASSERT_EQ(write(list[1], "b.md\n", 5), 5);
    close(list[1]);
    read_until("skipped)", seen);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    // The bar is wiped before the summary line.
    EXPECT_NE(seen.find("\r\033[Kquire: 2 pages, "), std::string::npos) << seen;
    EXPECT_EQ(dir.read("b.html"), simple_page("<p>b</p>\n"));
}

} // namespace
} // namespace varnel
