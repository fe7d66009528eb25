// Bad input and bad output for the two programs: missing, unreadable and
// non-regular sources, empty, binary and large documents, a full device
// and a closed pipe as output.  Where the run cannot succeed the program
// must say so on standard error and exit with status 1 (a closed pipe too:
// it is a write error like a full disk, not a silent signal); it must never
// crash, hang or report success.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// CLOSED_PIPE_IGNORING: the program starts with SIGPIPE ignored, as under
// some supervisors, and must then see and report the write error.
enum class Output { CAPTURE, DEV_FULL, CLOSED_PIPE, CLOSED_PIPE_IGNORING };

// The defaults describe a run that neither exited nor died by a signal. run() returns them when it
// cannot make its pipe, and the tests' check of exited then fails.
struct Outcome {
    bool exited = false;
    int status = -1; // exit status when exited
    int signal = 0;  // terminating signal otherwise
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string. run() depends on this, because the modes
// other than CAPTURE never create stdout.txt.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the bytes are on file before a
// program is started on them. An existing file is replaced.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a program with its standard streams redirected: stdin from `input`
// (or /dev/null), stdout per `output`, stderr to a file.  A run that takes
// longer than a minute is killed and reported as SIGKILL.
Outcome run(const std::string& program, const std::vector<std::string>& args, const fs::path& dir,
            const std::string& input = "/dev/null", Output output = Output::CAPTURE) {
    fs::path out_path = dir / "stdout.txt";
    fs::path err_path = dir / "stderr.txt";
    int pipe_fds[2] = {-1, -1};
    bool piped = output == Output::CLOSED_PIPE || output == Output::CLOSED_PIPE_IGNORING;
    if (piped) {
        if (pipe(pipe_fds) != 0)
            return {};
        // With the read end closed before the fork no process holds it, so the first write already
        // fails. Closing it later would let a small page slip into the pipe buffer and look like a
        // success.
        close(pipe_fds[0]); // the reader is gone before the program starts
        pipe_fds[0] = -1;
    }
    std::string binary = std::string(VARNEL_BINARY_DIR) + "/" + program;
    // words owns the characters that argv points to, so it must not grow or change once the
    // pointers are taken. Both are built before the fork, which leaves only system calls and
    // string accessors for the child.
    std::vector<std::string> words{binary};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        // The test runner's own signal dispositions must not leak into the
        // program: it starts as a shell would start it.
        signal(SIGPIPE, output == Output::CLOSED_PIPE_IGNORING ? SIG_IGN : SIG_DFL);
        // The input is opened before chdir, so a relative path would be taken from the test
        // runner's directory and not from dir.
        int in = open(input.c_str(), O_RDONLY);
        // CAPTURE truncates stdout.txt, so a second run in the same directory does not see the
        // first one's output. The two pipe modes share the write end made above.
        int out = output == Output::CAPTURE    ? open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                  : output == Output::DEV_FULL ? open("/dev/full", O_WRONLY)
                                               : pipe_fds[1];
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Status 127 marks a child that never became the program. The tests expect 0 or 1, so a
        // failed setup cannot pass for a result.
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // This lets a test name its files relative to dir, as in "in.md".
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        // execv returns only on failure. _exit then ends the child without running the test
        // runner's exit handlers or flushing its copied output buffers a second time.
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    // The child has its own copy of the write end. Dropping the parent's keeps descriptors from
    // piling up over many runs.
    if (pipe_fds[1] >= 0)
        close(pipe_fds[1]);
    Outcome result;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // With WNOHANG waitpid gives 0 while the child still runs, so the loop polls every 5 ms until
    // the child has ended or the deadline has passed.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // The blocking wait collects the killed child and fills status, so the result carries
            // SIGKILL as its signal.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // status is meaningful only when exited is true, and signal only when it is false. The other
    // one keeps a neutral value, -1 or 0.
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

std::string describe(const Outcome& r) {
    std::string s =
        r.exited ? "exit status " + std::to_string(r.status) : "signal " + std::to_string(r.signal);
    // Only the size of standard output is given, because a page made from the 2 MB document would
    // bury the message.
    return s + "; stderr: \"" + r.err + "\"; stdout " + std::to_string(r.out.size()) + " bytes";
}

class ProgramHardening : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/varnel-hardening-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // Most tests have no locked.md. The error_code overloads turn that, and a failed removal,
        // into an ignored result instead of an exception during teardown.
        fs::permissions(dir / "locked.md", fs::perms::owner_all, ignored);
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
};

// Binary garbage: every byte value, control bytes and NULs, lone
// continuation bytes, with Markdown triggers mixed in.
std::string garbage(std::size_t n) {
    std::string s;
    // The fixed seed makes the document the same on each run, so a failure can be repeated.
    unsigned state = 1;
    const char* triggers = "*_`[]()<>&!^~|\\\n\r\t\"'";
    while (s.size() < n) {
        state = state * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat after short
        // cycles. With 32-bit unsigned the first state is 1103527590, so r is 16838; r % 4 is 2,
        // and the first byte is 16838 & 0xFF, which is 0xC6.
        unsigned r = state >> 16;
        s += (r % 4 == 0) ? triggers[r % std::strlen(triggers)] : static_cast<char>(r & 0xFF);
    }
    return s;
}

std::string large_document(std::size_t n) {
    std::string s;
    // Sections are added whole, so the result can pass n by part of one. A section takes 119 bytes
    // plus its number twice, 121 for section 0, so 200 spare bytes hold the last one without a
    // reallocation.
    s.reserve(n + 200);
    for (int i = 0; s.size() < n; ++i) {
        s += "## Section " + std::to_string(i) + "\n\nSome *text* with a [link](http://example.com/" +
             std::to_string(i) + ") and `code`, \"quotes\" -- and & <b>tags</b>.\n\n- item\n- item\n\n";
    }
    return s;
}

bool ends_page(const std::string& out, const std::string& tail) {
    // The length test must come first: for an output shorter than tail the unsigned subtraction
    // would wrap to a huge position and compare would throw.
    return out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
}

// ------------------------------------------------------------ runs that cannot succeed

struct Refusal {
    const char* what;
    const char* program;
    // Builds the arguments and the stdin path inside the temporary directory.
    void (*setup)(const fs::path& dir, std::vector<std::string>* args, std::string* input);
    const char* message; // a piece of the message on standard error
};

const Refusal refusals[] = {
    {"leafsmith, missing file", "leafsmith",
     [](const fs::path& d, std::vector<std::string>* a, std::string*) { *a = {(d / "missing.md").string()}; },
     "missing.md"},
    {"leafsmith, directory as source", "leafsmith",
     [](const fs::path& d, std::vector<std::string>* a, std::string*) {
         fs::create_directory(d / "folder");
         *a = {(d / "folder").string()};
     },
     "folder"},
    {"leafsmith, directory on standard input", "leafsmith",
     [](const fs::path& d, std::vector<std::string>*, std::string* in) {
         // A directory can be opened for reading, so run() hands it over without trouble and the
         // failure comes only when the program reads it.
         fs::create_directory(d / "folder");
         *in = (d / "folder").string();
     },
     "stdin"},
    {"inkpress, missing file", "inkpress",
     [](const fs::path& d, std::vector<std::string>* a, std::string*) { *a = {(d / "missing.md").string()}; },
     "missing.md"},
    {"inkpress, directory as source", "inkpress",
     [](const fs::path& d, std::vector<std::string>* a, std::string*) {
         fs::create_directory(d / "folder");
         *a = {(d / "folder").string()};
     },
     "folder"},
    {"inkpress, directory on standard input", "inkpress",
     [](const fs::path& d, std::vector<std::string>*, std::string* in) {
         fs::create_directory(d / "folder");
         *in = (d / "folder").string();
     },
     "stdin"},
    {"inkpress, destination in a missing directory", "inkpress",
     [](const fs::path& d, std::vector<std::string>* a, std::string*) {
         // The source is good here, so only the missing folder "no" can stop the run. The expected
         // message carries the name with ".html" added.
         write_file(d / "a.md", "text\n");
         *a = {(d / "a.md").string(), (d / "no" / "where").string()};
     },
     "where.html"},
};

TEST_F(ProgramHardening, RefusesWhatCannotSucceed) {
    for (const Refusal& row : refusals) {
        SCOPED_TRACE(row.what);
        // The row's index names its folder. This needs row to be a reference into the array,
        // because a copy would have an unrelated address. Separate folders keep one case's files
        // away from the next.
        fs::path case_dir = dir / std::to_string(&row - refusals);
        fs::create_directory(case_dir);
        std::vector<std::string> args;
        std::string input = "/dev/null";
        row.setup(case_dir, &args, &input);
        Outcome r = run(row.program, args, case_dir, input);
        EXPECT_TRUE(r.exited && r.status == 1) << describe(r);
        EXPECT_NE(r.err.find(row.message), std::string::npos) << describe(r);
        // Standard output must stay empty, so not even the top of a page may come out before the
        // failure is found.
        EXPECT_EQ(r.out, "") << describe(r);
    }
}

TEST_F(ProgramHardening, RefusesUnreadableFile) {
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root: permissions do not stop reading";
    write_file(dir / "locked.md", "secret\n");
    // TearDown gives the permissions back before it removes the directory.
    fs::permissions(dir / "locked.md", fs::perms::none);
    for (const char* program : {"leafsmith", "inkpress"}) {
        SCOPED_TRACE(program);
        Outcome r = run(program, {(dir / "locked.md").string()}, dir);
        EXPECT_TRUE(r.exited && r.status == 1) << describe(r);
        EXPECT_NE(r.err.find("locked.md"), std::string::npos) << describe(r);
    }
}

// ------------------------------------------------------------ odd but valid documents

struct OddDocument {
    const char* what;
    // Documents are made when their case runs, so the large ones are not built at program start.
    std::string (*make)();
};

// The document with NUL bytes gives its length, 8, because a string made from the bare literal
// would end at the first NUL, after "a".
const OddDocument documents[] = {
    {"empty file", [] { return std::string(); }},
    {"only blank lines", [] { return std::string(1000, '\n'); }},
    {"binary garbage", [] { return garbage(200000); }},
    {"no final newline, NUL bytes", [] { return std::string("a\0b *c*\0", 8); }},
    {"2 MB document", [] { return large_document(2 << 20); }},
};

TEST_F(ProgramHardening, ConvertsOddDocuments) {
    for (const OddDocument& doc : documents) {
        SCOPED_TRACE(doc.what);
        write_file(dir / "in.md", doc.make());
        Outcome page = run("leafsmith", {"in.md"}, dir);
        EXPECT_TRUE(page.exited && page.status == 0) << describe(page);
        // rfind with position 0 can match only at the start, so this asks whether the page begins
        // with the XML declaration.
        EXPECT_EQ(page.out.rfind("<?xml", 0), 0u) << describe(page);
        EXPECT_TRUE(ends_page(page.out, "</body>\n</html>\n")) << describe(page);

        Outcome piped = run("inkpress", {}, dir, (dir / "in.md").string());
        EXPECT_TRUE(piped.exited && piped.status == 0) << describe(piped);
        EXPECT_TRUE(ends_page(piped.out, "</body>\n</html>\n")) << describe(piped);

        // The page of the previous document would otherwise still be there and could hide a run
        // that wrote nothing. On the first round there is no file, and remove just returns false.
        fs::remove(dir / "in.html");
        Outcome file = run("inkpress", {"in.md"}, dir);
        EXPECT_TRUE(file.exited && file.status == 0) << describe(file);
        // The page must not depend on the route: file to file gives the same bytes as standard
        // input to standard output.
        EXPECT_EQ(read_file(dir / "in.html"), piped.out);
    }
}

// ------------------------------------------------------------ output that cannot be written

struct Sink {
    const char* what;
    Output output;
};

const Sink sinks[] = {{"full device", Output::DEV_FULL},
                      {"closed pipe", Output::CLOSED_PIPE},
                      {"closed pipe, SIGPIPE ignored", Output::CLOSED_PIPE_IGNORING}};

TEST_F(ProgramHardening, ReportsOutputThatCannotBeWritten) {
    write_file(dir / "small.md", "# Title\n\nA *short* page.\n");
    write_file(dir / "large.md", large_document(1 << 20));
    for (const Sink& sink : sinks) {
        // Two sizes are used because a short page can sit in an output buffer until the final
        // flush, while a long one meets the error midway. Both must be reported.
        for (const char* input : {"small.md", "large.md"}) {
            for (const char* program : {"leafsmith", "inkpress"}) {
                SCOPED_TRACE(std::string(program) + " < " + input + " > " + sink.what);
                Outcome r = run(program, {}, dir, (dir / input).string(), sink.output);
                EXPECT_TRUE(r.exited && r.status == 1) << describe(r);
                EXPECT_NE(r.err.find("error writing"), std::string::npos) << describe(r);
            }
        }
    }
}

TEST_F(ProgramHardening, ReportsVersionThatCannotBeWritten) {
    // The version text is output like a page, so losing it must fail the run too.
    for (Output sink : {Output::DEV_FULL, Output::CLOSED_PIPE}) {
        Outcome r = run("leafsmith", {"-VV"}, dir, "/dev/null", sink);
        EXPECT_TRUE(r.exited && r.status == 1) << describe(r);
        EXPECT_NE(r.err.find("error writing"), std::string::npos) << describe(r);
    }
}

} // namespace
