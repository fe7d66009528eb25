// Both programs take the mangling seed from SOURCE_DATE_EPOCH: under one
// value a page is the same on every run and mixes its references as the
// C library's generator seeded with that value would; a malformed value is
// ignored with a warning, an empty one silently.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/reproducible.hpp"
#include "core/core.hpp"
#include "runner.hpp"
#include "support/mangling.hpp"

namespace varnel {
namespace {

using testing::RunOptions;
using testing::RunResult;

// Addresses in the title block (inkpress renders the title), in the body,
// and in a header.
const std::string kDocument = "% Mail <title@example.org>\n% Someone\n% Today\n\n"
                              "Write to <someone@example.org>.\n\n# Or <head@example.net>\n";

RunResult run(const std::string& program, const std::optional<std::string>& epoch) {
    RunOptions options;
    options.input = kDocument;
    options.env.emplace_back("SOURCE_DATE_EPOCH", epoch);
    options.env.emplace_back("MARKDOWN_FLAGS", std::nullopt);
    return testing::run_program(testing::program_path(program), {}, options);
}

using testing::mangled_forms;
using testing::seeded_forms;

TEST(SourceDateEpoch, SameBytesOnEveryRun) {
    for (const char* program : {"leafsmith", "inkpress"}) {
        SCOPED_TRACE(program);
        const RunResult first = run(program, "1700000000");
        ASSERT_EQ(first.status, 0);
        EXPECT_EQ(first.err, "");
        const std::vector<int> bits = mangled_forms(first.out);
        ASSERT_GT(bits.size(), 40u);
        EXPECT_EQ(bits, seeded_forms(1700000000u, bits.size()));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(run(program, "1700000000").out, first.out);
        EXPECT_NE(run(program, "1700000001").out, first.out);
    }
}

TEST(SourceDateEpoch, MalformedValueIsIgnoredWithAWarning) {
    for (const char* program : {"leafsmith", "inkpress"}) {
        for (const char* value : {"abc", "-1", "+5", " 5", "5 ", "1.5", "0x10", "18446744073709551616"}) {
            SCOPED_TRACE(std::string(program) + " SOURCE_DATE_EPOCH=" + value);
            const RunResult r = run(program, value);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err,
                      std::string(program) + ": SOURCE_DATE_EPOCH is not a decimal number; ignoring it\n");
            EXPECT_NE(r.out.find("</html>"), std::string::npos);
        }
        for (const std::optional<std::string>& quiet :
             {std::optional<std::string>(""), std::optional<std::string>()}) {
            const RunResult r = run(program, quiet);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(SourceDateEpoch, Parsing) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"1700000000", 1700000000},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"12a", std::nullopt},
        {"1e9", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(epoch_parse(c.text), c.value) << c.text;
    EXPECT_EQ(epoch_parse(nullptr), std::nullopt);
}

} // namespace
} // namespace varnel
