// Every kind of run of the three programs, with the stream it writes to on
// a full device: the page, the help and version texts on standard output,
// the keyword listings on standard error.  A run whose output did not reach
// its stream ends with status 1, and says why when its standard error is
// still there to say it.
#include <gtest/gtest.h>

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

} // namespace
} // namespace varnel
