// Every kind of run of the three programs, with the stream it writes to on
// a full device: the page, the help and version texts on standard output,
// the keyword listings on standard error.  A run whose output did not reach
// its stream ends with status 1, and says why when its standard error is
// still there to say it; so does a page over the file size limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runner.hpp"

namespace varnel {
namespace {

using testing::run_program;
using testing::RunOptions;
using testing::RunResult;

enum class Full { STDOUT, STDERR };

struct Case {
    const char* program;
    std::vector<std::string> args;
    Full full;
    const char* err; // what standard error says when it is not the full one
};

const std::string LEAFSMITH_ERROR = "leafsmith: error writing output: No space left on device\n";
const std::string INKPRESS_ERROR = "inkpress: error writing standard output: No space left on device\n";
const std::string QUIRE_ERROR = "quire: error writing output: No space left on device\n";

TEST(WriteErrors, EveryOutputOfEveryProgram) {
    const Case cases[] = {
        {"leafsmith", {}, Full::STDOUT, LEAFSMITH_ERROR.c_str()},
        {"leafsmith", {"--help"}, Full::STDOUT, LEAFSMITH_ERROR.c_str()},
        {"leafsmith", {"--version"}, Full::STDOUT, LEAFSMITH_ERROR.c_str()},
        {"leafsmith", {"-VV"}, Full::STDOUT, LEAFSMITH_ERROR.c_str()},
        {"leafsmith", {"-f", "?"}, Full::STDERR, nullptr},
        {"leafsmith", {"-F", "?"}, Full::STDERR, nullptr},
        {"inkpress", {}, Full::STDOUT, INKPRESS_ERROR.c_str()},
        {"inkpress", {"--help"}, Full::STDOUT, INKPRESS_ERROR.c_str()},
        {"inkpress", {"--version"}, Full::STDOUT, INKPRESS_ERROR.c_str()},
        {"inkpress", {"-f", "?"}, Full::STDERR, nullptr},
        {"inkpress", {"-F", "?"}, Full::STDERR, nullptr},
        {"quire", {"--help"}, Full::STDOUT, QUIRE_ERROR.c_str()},
        {"quire", {"--version"}, Full::STDOUT, QUIRE_ERROR.c_str()},
        {"quire", {"-f", "?"}, Full::STDERR, nullptr},
        {"quire", {"-F", "?"}, Full::STDERR, nullptr},
    };
    for (const Case& c : cases) {
        std::string command = c.program;
        for (const std::string& a : c.args)
            command += " " + a;
        SCOPED_TRACE(command + (c.full == Full::STDOUT ? " > /dev/full" : " 2> /dev/full"));
        RunOptions options;
        options.input = "# Title\n\nA *short* page.\n";
        (c.full == Full::STDOUT ? options.stdout_path : options.stderr_path) = "/dev/full";
        RunResult r = run_program(testing::program_path(c.program), c.args, options);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        if (c.err) {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

// A file size limit makes the write fail like a full disk: each program
// reports it and ends with 1 (quire after writing the pages that fit)
// instead of being ended by the limit's signal, and leaves no temporary
// file behind.
TEST(WriteErrors, FileSizeLimit) {
    std::string big;
    for (int i = 0; i < 1000; ++i)
        big += "A paragraph long enough to need several writes.\n\n";
    testing::TempDir dir;
    dir.write("big.md", big);
    dir.write("big.html", "the old page\n");
    dir.write("small.md", "small\n");
    RunOptions options;
    options.cwd = dir.path();
    options.file_size_limit = 8192;

    options.stdout_path = dir.file("page");
    RunResult r = run_program(testing::program_path("leafsmith"), {"big.md"}, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "leafsmith: error writing output: File too large\n");
    std::filesystem::remove(dir.file("page"));

    options.stdout_path.clear();
    r = run_program(testing::program_path("quire"), {"big.md", "small.md"}, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("quire: big.html: File too large\nquire: 1 pages, ", 0), 0u) << r.err;
    EXPECT_EQ(dir.read("big.html"), "the old page\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"big.html", "big.md", "small.html", "small.md"}));
}

} // namespace
} // namespace varnel
