// Runs every case file under tests/cases: Markdown in, exact HTML out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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

// doc_convert compiles a document's Markdown block by block while it is
// written; the bytes must be those of compiling it whole and then writing.
TEST_P(CaseTest, ConvertsExactlyWhileCompiling) {
    const CaseFile& c = GetParam();
    ASSERT_TRUE(c.error.empty()) << c.path << ": " << c.error;
    Document* doc = doc_read_string(c.markdown.data(), static_cast<int>(c.markdown.size()), c.flags);
    ASSERT_NE(doc, nullptr);
    if (c.has_prefix)
        doc_set_note_prefix(doc, c.prefix.c_str());
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    EXPECT_EQ(doc_convert(doc, out, c.flags), 0);
    std::fclose(out);
    EXPECT_EQ(std::string(buffer, size), c.html) << c.path;
    std::free(buffer);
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
