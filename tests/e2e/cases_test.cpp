// Runs every case file under tests/cases: Markdown in, exact HTML out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "blocks/blocks.hpp"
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

// The page doc_convert writes for a case.
std::string convert_while_compiling(const CaseFile& c) {
    Document* doc = doc_read_string(c.markdown.data(), static_cast<int>(c.markdown.size()), c.flags);
    if (!doc)
        return "(no document)";
    if (c.has_prefix)
        doc_set_note_prefix(doc, c.prefix.c_str());
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    EXPECT_EQ(doc_convert(doc, out, c.flags), 0);
    std::fclose(out);
    std::string page(buffer, size);
    std::free(buffer);
    return page;
}

// doc_convert compiles a document's Markdown block by block while it is
// written; the bytes must be those of compiling it whole and then writing.
TEST_P(CaseTest, ConvertsExactlyWhileCompiling) {
    const CaseFile& c = GetParam();
    ASSERT_TRUE(c.error.empty()) << c.path << ": " << c.error;
    EXPECT_EQ(convert_while_compiling(c), c.html) << c.path;
}

// doc_convert makes the lines of a document a few at a time, and builds a
// block again from more lines when it reached the end of those made: with
// windows of a line or a few, every case crosses such ends everywhere.
TEST_P(CaseTest, ConvertsExactlyInSmallWindows) {
    const CaseFile& c = GetParam();
    ASSERT_TRUE(c.error.empty()) << c.path << ": " << c.error;
    for (int lines : {1, 2, 3, 5}) {
        block_stream_window(lines);
        EXPECT_EQ(convert_while_compiling(c), c.html) << c.path << ", windows of " << lines;
    }
    block_stream_window(0);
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
