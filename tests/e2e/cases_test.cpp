// Runs every case file under tests/cases: Markdown in, exact HTML out.
#include <gtest/gtest.h>

#include "support/cases.hpp"

namespace varnel::testing {
namespace {

class CaseTest : public ::testing::TestWithParam<CaseFile> {};

TEST_P(CaseTest, ConvertsExactly) {
    const CaseFile& c = GetParam();
    ASSERT_TRUE(c.error.empty()) << c.path << ": " << c.error;
    std::string got = convert_markdown(c.markdown, c.flags, c.has_prefix ? c.prefix.c_str() : nullptr);
    EXPECT_EQ(got, c.html) << c.path;
}

std::string case_name(const ::testing::TestParamInfo<CaseFile>& info) {
    std::string name;
    for (char ch : info.param.name)
        name += (std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, CaseTest, ::testing::ValuesIn(load_cases(VARNEL_CASES_DIR)), case_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CaseTest);

} // namespace
} // namespace varnel::testing
