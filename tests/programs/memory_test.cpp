// Both programs turn an allocation failure into a message and status 1
// instead of an uncaught exception.  The address space is capped with the
// shell's ulimit; sanitizer builds need more address space than any cap
// allows, so the test is skipped there.
#include <gtest/gtest.h>

#include <string>

#include "runner.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define VARNEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNEL_ASAN 1
#endif
#endif

namespace varnel {
namespace {

using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

TEST(ProgramMemory, OutOfMemoryIsReported) {
#ifdef VARNEL_ASAN
    GTEST_SKIP() << "address space caps do not work under AddressSanitizer";
#else
    TempDir dir;
    // 96 MiB of short lines: far more than the capped process can hold.
    std::string line(63, 'x');
    line += '\n';
    std::string text;
    text.reserve(96u << 20);
    while (text.size() < (96u << 20))
        text += line;
    dir.write("big.md", text);
    text.clear();
    text.shrink_to_fit();

    struct Case {
        std::string program;
        std::string message;
    };
    const Case cases[] = {
        {"leafsmith", "leafsmith: out of memory\n"},
        {"inkpress", "inkpress: out of memory\n"},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.cwd = dir.path();
        RunResult r = testing::run_program(
            "/bin/sh", {"-c", "ulimit -v 65536 && exec \"$0\" big.md", testing::program_path(c.program)},
            options);
        EXPECT_EQ(r.status, 1) << c.program;
        EXPECT_EQ(r.err, c.message) << c.program;
    }
#endif
}

} // namespace
} // namespace varnel
