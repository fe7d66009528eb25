// Pathological-input benchmark: for each adversarial input shape, converts
// generated documents of size n, 2n, 4n and 8n through the whole pipeline
// (read, compile, generate, release) and prints the time of each size, the
// growth ratio t(8n) / t(n) and the peak resident memory of the largest run
// as a multiple of its input size.  Near-linear growth gives a ratio of
// about 8; anything above LIMIT_RATIO (after measuring the ends again) is
// flagged.  Every run happens in a child process (its own peak RSS, and a
// time limit so that a hang is reported instead of stalling the table).
//
// Usage: pathological [--scale F] [--only SUBSTRING] [--timeout SECONDS]
// Exit status: 0 when every case stays near-linear and finishes, else 1.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "varnel/varnel.hpp"

namespace {

using namespace varnel;

// An eightfold input takes 8 times as long when growth is linear and 64 times when it is
// quadratic. The limit leaves room for n log n: from 1 to 8 million bytes that gives about 8 *
// 22.9 / 19.9 = 9.2, which still passes.
constexpr double LIMIT_RATIO = 10.0;

// ------------------------------------------------------------ generators
// Each generator makes a document whose size grows linearly with k.

std::string repeat(const std::string& piece, long k) {
    std::string s;
    // One allocation up front, so building the text does not regrow the string. k must not be
    // negative, as the cast would turn it into a huge size; main keeps it at 1 or more.
    s.reserve(piece.size() * static_cast<std::size_t>(k) + 16);
    for (long i = 0; i < k; ++i)
        s += piece;
    return s;
}

// The depth equals k, with as many closers as openers: nested("a^(", "b", ")", 2) gives
// "a^(a^(b))".
std::string nested(const std::string& open, const std::string& middle, const std::string& close, long k) {
    return repeat(open, k) + middle + repeat(close, k);
}

// Deterministic pseudo-random numbers, so every run sees the same input.
struct Lcg {
    unsigned long state = 12345;
    unsigned next(unsigned bound) {
        // Unsigned arithmetic wraps by definition, so the step is taken modulo the word size; the
        // constants need a 64-bit unsigned long.
        state = state * 6364136223846793005UL + 1442695040888963407UL;
        // The low bits of such a generator repeat after short periods, so the high ones are used.
        // The result lies in 0 to bound - 1, and bound must not be 0.
        return static_cast<unsigned>((state >> 33) % bound);
    }
};

// Random run lengths of 1 to 3, both delimiter characters and three positions give openers and
// closers that often do not match, such as "**w ", "w_ " and "w*w ". Each step adds at most 6
// bytes.
std::string emphasis_mixed(long k) {
    Lcg r;
    std::string s;
    for (long i = 0; i < k; ++i) {
        std::string run(1 + r.next(3), r.next(2) ? '*' : '_');
        switch (r.next(3)) {
        case 0: s += run + "w "; break;        // opener
        case 1: s += "w" + run + " "; break;   // closer
        default: s += "w" + run + "w "; break; // inside a word
        }
    }
    return s + "\n";
}

// Each run stands before a word and after a space, so it can open emphasis but not close it, and
// the unmatched openers pile up. Six steps add 24 bytes.
std::string emphasis_openers(long k) {
    static const char* pieces[] = {"*a ", "**a ", "***a ", "_a ", "__a ", "___a "};
    std::string s;
    for (long i = 0; i < k; ++i)
        s += pieces[i % 6];
    return s + "\n";
}

// Runs of distinct lengths 1, 2, 3 ... that never close each other.
std::string distinct_runs(char c, long total) {
    std::string s;
    // Here the argument is a size in bytes, not a repeat count. Run number len adds len + 3 bytes,
    // so the number of runs grows with the square root of the size: a total of 1000000 takes 1411
    // runs.
    for (long len = 1; static_cast<long>(s.size()) < total; ++len)
        s += std::string(static_cast<std::size_t>(len), c) + " x ";
    return s + "\n";
}

std::string lines(const std::string& format, long k) {
    std::string s;
    // A longer line would be cut to 255 characters, losing its newline; the formats used here stay
    // far below that.
    char line[256];
    for (long i = 0; i < k; ++i) {
        // The index is passed twice so that a format may hold one or two %ld; printf ignores a
        // surplus argument. A third conversion, or one of another type, would be undefined
        // behaviour.
        std::snprintf(line, sizeof line, format.c_str(), i, i);
        s += line;
    }
    return s;
}

// Four fixed columns, one for each form of the delimiter row, so only the number of rows grows.
// The two numbers in a row are the same index.
std::string table_rows(long k) {
    return "|a|b|c|d|\n|-|:-:|-:|:-|\n" + lines("|%ld|*b*|`c`|[d](e%ld)|\n", k);
}

// Four rows of k columns: header, delimiter row and two body rows. The text is 10k + 8 bytes, so
// the width grows while the number of rows stays fixed.
std::string table_wide(long k) {
    return repeat("|h", k) + "|\n" + repeat("|-", k) + "|\n" + repeat("|c", k) + "|\n" + repeat("|*d*", k) +
           "|\n";
}

// k definitions, then a single paragraph with two lookups per step: [r5] finds its definition,
// while [u5] has none. Both the successful and the failing lookup thus run against a table of k
// entries.
std::string references(long k) {
    std::string s = lines("[r%ld]: http://example.com/%ld \"title\"\n", k);
    s += "\n";
    std::string para = lines("[t][r%ld] [u%ld][] ", k);
    return s + para + "\n";
}

// The references come before the notes they name. In each step [^n5] gets a definition further
// down and [^m5] does not.
std::string footnotes(long k) {
    std::string s = lines("x[^n%ld] [^m%ld]\n", k);
    return s + "\n" + lines("[^n%ld]: note *%ld*\n", k);
}

std::string paragraph(long bytes) {
    static const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "*em*",  "`code`", "a_b",
                                  "x--y",  "\"q\"", "it's",  "(c)", "1/2",  "&amp;", "<b>",    "**s**"};
    Lcg r;
    std::string s;
    s.reserve(static_cast<std::size_t>(bytes) + 100);
    int column = 0;
    while (static_cast<long>(s.size()) < bytes) {
        const char* w = words[r.next(16)];
        s += w;
        // Counts the word and the separator after it. The line ends once the count passes 72, so
        // with words of up to 6 characters it is at most 78 characters long.
        column += static_cast<int>(std::strlen(w)) + 1;
        if (column > 72) {
            s += '\n';
            column = 0;
        } else {
            s += ' ';
        }
    }
    return s + "\n";
}

// Same words as paragraph(), but without line breaks inside, so the cost of one very long line can
// be compared with that of many short ones.
std::string one_line(long bytes) {
    std::string s = paragraph(bytes);
    for (char& c : s)
        if (c == '\n')
            c = ' ';
    return s + "\n";
}

struct Case {
    const char* name;
    FlagWord flags;
    // What k counts depends on the generator: bytes for paragraph() and the single-character runs,
    // repeats or nesting levels for others. Deeply nested cases use a small base.
    long base; // k for the 1x size
    // A plain function pointer, so the lambdas in the table must not capture anything.
    std::string (*make)(long k);
};

// clang-format off
const Case cases[] = {
    {"brackets nested",         0, 250000, [](long k) { return nested("[", "a", "]", k); }},
    {"brackets unclosed",       0, 500000, [](long k) { return std::string(static_cast<std::size_t>(k), '['); }},
    {"bracket words unclosed",  0, 300000, [](long k) { return repeat("[a ", k); }},
    {"links nested",            0, 100000, [](long k) { return nested("[", "a", "](x)", k); }},
    {"parens in target open",   0, 500000, [](long k) { return "[a](" + std::string(static_cast<std::size_t>(k), '('); }},
    {"parens in target nested", 0, 250000, [](long k) { return "[a](" + nested("(", "b", ")", k) + ")"; }},
    {"link target repeated",    0, 200000, [](long k) { return repeat("[a](b( ", k); }},
    {"\"[x](\" repeated",       0, 200000, [](long k) { return repeat("[x](", k); }},
    {"\"![\" repeated",         0, 500000, [](long k) { return repeat("![", k); }},
    {"footnote refs open",      FOOTNOTE, 300000, [](long k) { return repeat("[^", k); }},
    {"emphasis mixed",          0, 200000, emphasis_mixed},
    {"emphasis openers",        0, 250000, emphasis_openers},
    {"\"*a\" runs",             0, 500000, [](long k) { return repeat("*a", k); }},
    {"\"_a\" runs",             0, 500000, [](long k) { return repeat("_a", k); }},
    {"\"*a \" runs",            0, 300000, [](long k) { return repeat("*a ", k); }},
    {"star run",                0, 1000000, [](long k) { return std::string(static_cast<std::size_t>(k), '*'); }},
    {"strikethrough opens",     0, 300000, [](long k) { return repeat("~~a ", k); }},
    {"backtick runs distinct",  0, 1000000, [](long k) { return distinct_runs('`', k); }},
    {"tilde runs distinct",     0, 1000000, [](long k) { return distinct_runs('~', k); }},
    {"backticks unclosed",      0, 300000, [](long k) { return repeat("`a ", k); }},
    {"tags unclosed inline",    0, 200000, [](long k) { return repeat("x <b c=\"d ", k); }},
    {"comments unclosed inline",0, 200000, [](long k) { return repeat("x <!-- ", k); }},
    {"tag blocks unclosed",     0, 100000, [](long k) { return repeat("<div>\n\n", k); }},
    {"comment blocks unclosed", 0, 100000, [](long k) { return repeat("<!--\n\n", k); }},
    {"style blocks unclosed",   0, 100000, [](long k) { return repeat("<style>\n\n", k); }},
    {"\"<a\" repeated",         0, 500000, [](long k) { return repeat("<a", k); }},
    {"\"<http://\" repeated",   0, 150000, [](long k) { return repeat("<http://", k); }},
    {"\"<\" run",               0, 1000000, [](long k) { return std::string(static_cast<std::size_t>(k), '<'); }},
    {"\"&\" run",               0, 1000000, [](long k) { return std::string(static_cast<std::size_t>(k), '&'); }},
    {"entities unclosed",       0, 300000, [](long k) { return repeat("&#12", k); }},
    {"backslash run",           0, 1000000, [](long k) { return std::string(static_cast<std::size_t>(k), '\\'); }},
    {"quotes nested",           0, 12500, [](long k) { return repeat("> ", k) + "a\n"; }},
    {"quotes nested tight",     0, 12500, [](long k) { return std::string(static_cast<std::size_t>(k), '>') + "a\n"; }},
    {"divquotes",               0, 100000, [](long k) { return repeat(">%c%\n", k); }},
    {"lists nested",            0, 12500, [](long k) { return repeat("- ", k) + "a\n"; }},
    {"numbered lists nested",   0, 12500, [](long k) { return repeat("1. ", k) + "a\n"; }},
    {"list items",              0, 200000, [](long k) { return repeat("- a\n", k); }},
    {"loose list items",        0, 150000, [](long k) { return repeat("- a\n\n", k); }},
    {"definition list",         0, 100000, [](long k) { return repeat("=t=\n    d\n", k); }},
    {"superscripts nested",     0, 12500, [](long k) { return nested("a^(", "b", ")", k); }},
    {"superscript words",       0, 300000, [](long k) { return repeat("a^", k) + "b"; }},
    {"table rows",              0, 40000, table_rows},
    {"table columns",           0, 100000, table_wide},
    {"pipes in paragraph",      0, 100000, [](long k) { return repeat("a | b | c\n", k); }},
    {"reference definitions",   0, 25000, references},
    {"footnotes",               FOOTNOTE, 20000, footnotes},
    {"headers under TOC",       TOC, 100000, [](long k) { return lines("## head *%ld*\n\n", k); }},
    {"10 MB paragraph",         0, 1310720, paragraph},
    {"one-line paragraph",      0, 1000000, one_line},
    {"blank lines",             0, 125000, [](long k) { return "a\n" + std::string(static_cast<std::size_t>(k), '\n') + "b\n"; }},
    {"code block",              0, 100000, [](long k) { return repeat("    code <&> line\n", k); }},
    {"fences unclosed",         FENCED_CODE, 200000, [](long k) { return repeat("```a\n", k); }},
    {"fences paired",           FENCED_CODE, 100000, [](long k) { return repeat("~~~\n<div>\n~~~\n", k); }},
    {"fences on item markers",  FENCED_CODE, 100000, [](long k) { return repeat("- ```\n  x\n", k); }},
    {"fences in quotes",        FENCED_CODE, 100000, [](long k) { return repeat("> ```\n", k); }},
    {"fences in nested lists",  FENCED_CODE, 12500, [](long k) { return repeat("- ", k) + "```\n" + repeat("  ", k) + "x\n"; }},
    {"front matter unclosed",   FRONT_MATTER, 200000, [](long k) { return "---\n" + repeat("title: a\n", k); }},
    {"\"http://\" under AUTOLINK", AUTOLINK, 150000, [](long k) { return repeat("http://", k); }},
    {"URLs under AUTOLINK",     AUTOLINK, 100000, [](long k) { return repeat("http://a.b/c ", k); }},
    {"e-mail autolinks",        0, 60000, [](long k) { return repeat("<a@b.c> ", k); }},
    {"smart quotes",            0, 250000, [](long k) { return repeat("\"a 'b ", k); }},
};
// clang-format on

// ------------------------------------------------------------ measuring

struct Run {
    long bytes = 0;
    double seconds = 0;
    // Peak of the whole child process, including the generated input text and the repeated
    // conversions.
    long rss_kb = 0;
    bool failed = false;
    bool timed_out = false;
};

// Returns the elapsed seconds of one conversion, release included. The text must fit in an int. A
// failure ends the process with a nonzero status, which measure() turns into a failed run, so call
// this in a child only.
double convert_once(const std::string& text, FlagWord flags) {
    auto start = std::chrono::steady_clock::now();
    Document* doc = doc_read_string(text.data(), static_cast<int>(text.size()), flags);
    if (!doc)
        std::exit(3);
    doc_compile(doc, flags);
    char* html = nullptr;
    // The document owns the generated text, so it is not freed here; doc_release must come after
    // this.
    if (doc_generate_html(doc, &html) < 0)
        std::exit(4);
    doc_release(doc);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Child: make the input, convert it (best of a few runs while they are
// short), send size and time through the pipe.
[[noreturn]] void child(const Case& c, long k, int fd, int timeout) {
    // SIGALRM kills the process by default, which is what measure() looks for. The limit covers
    // making the input and all the conversions together; 0 sets no alarm and so no limit.
    alarm(static_cast<unsigned>(timeout));
    std::string text = c.make(k);
    double best = convert_once(text, c.flags);
    double total = best;
    // Best of at least three runs, more while they are short: the table is
    // meant to show growth, not the noise of a busy machine.
    for (int i = 0; i < 6 && (i < 2 || total < 0.3); ++i) {
        // With runs of 0.08 s the total is 0.24 s after three, so a fourth follows and ends the
        // loop at 0.32 s. At most seven conversions are made.
        double t = convert_once(text, c.flags);
        total += t;
        if (t < best)
            best = t;
    }
    long bytes = static_cast<long>(text.size());
    // The order and types must match the reads in measure(). These few bytes fit in the pipe's
    // buffer, so the child does not wait for the parent to read.
    if (write(fd, &bytes, sizeof bytes) != sizeof bytes || write(fd, &best, sizeof best) != sizeof best)
        _exit(5);
    _exit(0);
}

// Runs one case in a child and collects its result from two sources: size and time from the pipe,
// peak memory and the way it ended from wait4.
Run measure(const Case& c, long k, int timeout) {
    Run run;
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    // The child inherits a copy of unwritten output, and std::exit in convert_once would print it
    // a second time.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(2);
    }
    if (pid == 0) {
        close(fds[0]);
        child(c, k, fds[1], timeout);
    }
    // With its own write end still open, the parent would wait forever in read when a child dies
    // without sending; closed, read returns 0.
    close(fds[1]);
    bool got = read(fds[0], &run.bytes, sizeof run.bytes) == sizeof run.bytes &&
               read(fds[0], &run.seconds, sizeof run.seconds) == sizeof run.seconds;
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    // Unlike getrusage for all children, this gives the usage of this one child, so an earlier
    // large run cannot hide its peak. It also reaps the process. Linux reports ru_maxrss in
    // kilobytes.
    wait4(pid, &status, 0, &usage);
    run.rss_kb = usage.ru_maxrss;
    // The alarm is checked first, as a child it killed has usually sent nothing and would
    // otherwise count as failed. A crash, a nonzero exit or missing data is a failure.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        run.timed_out = true;
    else if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        run.failed = true;
    return run;
}

std::string describe_failure(const Run& r) { return r.timed_out ? "TIMEOUT" : "FAILED"; }

} // namespace

int main(int argc, char** argv) {
    double scale = 1.0;
    const char* only = nullptr;
    int timeout = 60;
    for (int i = 1; i < argc; ++i) {
        // An option given last without its value falls through to the usage message.
        if (!std::strcmp(argv[i], "--scale") && i + 1 < argc)
            scale = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc)
            timeout = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--scale F] [--only SUBSTRING] [--timeout SECONDS]\n", argv[0]);
            return 2;
        }
    }

    // The peak of a run that converts nothing: what a process costs anyway.
    static const Case empty{"empty", 0, 1, [](long) { return std::string(); }};
    long base_kb = measure(empty, 1, timeout).rss_kb;
    std::printf("baseline peak RSS %.1f MB; \"RSS/in\" is (peak - baseline) / input bytes at 8x\n",
                static_cast<double>(base_kb) / 1024.0);
    std::printf("%-26s %10s %9s %9s %9s %9s %7s %9s %6s\n", "case", "bytes 8x", "t 1x ms", "t 2x ms",
                "t 4x ms", "t 8x ms", "ratio", "RSS 8x MB", "RSS/in");
    int bad = 0;
    for (const Case& c : cases) {
        if (only && !std::strstr(c.name, only))
            continue;
        long k = static_cast<long>(static_cast<double>(c.base) * scale);
        // A small scale can truncate to 0: 12500 * 0.00001 is 0.125. With k = 1 the four sizes
        // still double.
        if (k < 1)
            k = 1;
        Run runs[4];
        std::string note;
        // The shift gives k, 2k, 4k and 8k. The first failure ends the case, as larger inputs
        // would most likely only use up the time limit again; at i = 2 the note reads "TIMEOUT at
        // 4x".
        for (int i = 0; i < 4; ++i) {
            runs[i] = measure(c, k << i, timeout);
            if (runs[i].failed || runs[i].timed_out) {
                note = describe_failure(runs[i]) + " at " + std::to_string(1 << i) + "x";
                break;
            }
        }
        std::printf("%-26s ", c.name);
        if (!note.empty()) {
            std::printf("%s\n", note.c_str());
            ++bad;
            continue;
        }
        // Times under 0.1 ms count as 0.1 ms, which avoids dividing by zero or by timer noise: 0.9
        // ms over 0.02 ms gives 9, not 45. The lambda reads runs afresh, so it sees the times
        // replaced below.
        auto growth = [&] { return runs[3].seconds / (runs[0].seconds > 1e-4 ? runs[0].seconds : 1e-4); };
        // A busy machine can slow one run: measure both ends again before
        // calling a case super-linear, keeping the better time of each.
        for (int retry = 0; retry < 2 && growth() > LIMIT_RATIO; ++retry) {
            for (int i : {0, 3}) {
                Run again = measure(c, k << i, timeout);
                // Only the time is replaced; size and memory stay those of the first run. A faster
                // 1x run raises the ratio, so measuring again can also confirm a slow case.
                if (!again.failed && !again.timed_out && again.seconds < runs[i].seconds)
                    runs[i].seconds = again.seconds;
            }
        }
        double ratio = growth();
        double rss_mb = static_cast<double>(runs[3].rss_kb) / 1024.0;
        // Kilobytes become bytes before the division: a peak of 90000 KB over a baseline of 10000
        // KB for 8192000 input bytes gives 10.0.
        double multiple =
            static_cast<double>(runs[3].rss_kb - base_kb) * 1024.0 / static_cast<double>(runs[3].bytes);
        bool slow = ratio > LIMIT_RATIO;
        std::printf("%10ld %9.1f %9.1f %9.1f %9.1f %7.1f %9.1f %6.1f%s\n", runs[3].bytes,
                    runs[0].seconds * 1e3, runs[1].seconds * 1e3, runs[2].seconds * 1e3,
                    runs[3].seconds * 1e3, ratio, rss_mb, multiple, slow ? "  SLOW" : "");
        if (slow)
            ++bad;
    }
    std::printf("%s\n", bad ? "some cases grow faster than linearly or fail" : "all cases near-linear");
    // Slow and failed cases both count. Status 2 is kept for wrong usage and for a pipe or fork
    // that fails.
    return bad ? 1 : 0;
}
