// Reproducible output: with a seed, a document's mangled addresses depend
// only on the seed, the input and the flags (not on what was converted
// before), they mix decimal and hexadecimal references exactly as the C
// library's generator seeded with that value would have, a page's title
// rendered through the document continues the same sequence, and no
// conversion moves the host's rand().
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "support/mangling.hpp"
#include "varnel/varnel.h"

namespace varnel {
namespace {

// Addresses in a paragraph, a header's anchor name and a footnote's text.
const std::string kMail = "Write to <someone@example.org> or mailto:else@example.net.\n\n"
                          "# Ask <head@example.org>\n\n"
                          "A footnote[^m].\n\n[^m]: Or <third@example.com>.\n";
constexpr FlagWord kFlags = AUTOLINK | FOOTNOTE | TOC;

std::string convert(const std::string& text, const std::uint64_t* seed, FlagWord flags = kFlags) {
    Document* doc = doc_read_string(text.data(), static_cast<int>(text.size()), 0);
    if (seed)
        doc_set_seed(doc, *seed);
    char* html = nullptr;
    doc_compile(doc, flags);
    const int n = doc_generate_html(doc, &html);
    std::string out(html, static_cast<std::size_t>(n));
    doc_release(doc);
    return out;
}

using testing::mangled_forms;
using testing::seeded_forms;

TEST(Seed, OutputDependsOnlyOnSeedInputAndFlags) {
    const std::uint64_t seed = 1700000000;
    const std::string first = convert(kMail, &seed);
    for (int i = 0; i < 3; ++i) {
        convert(kMail, nullptr); // conversions in between, seeded or not
        const std::uint64_t other = 99;
        convert(kMail, &other);
        EXPECT_EQ(convert(kMail, &seed), first);
    }
    const std::uint64_t next = seed + 1;
    EXPECT_NE(convert(kMail, &next), first);
    // Only the low 32 bits count.
    const std::uint64_t high = seed | (std::uint64_t{7} << 32);
    EXPECT_EQ(convert(kMail, &high), first);
}

TEST(Seed, MixIsTheCLibraryGeneratorsForThatSeed) {
    for (std::uint64_t seed : {std::uint64_t{1}, std::uint64_t{1700000000}, std::uint64_t{0xfffffff0}}) {
        // Without TOC: anchor names hold draws too, but not as references.
        const std::vector<int> bits = mangled_forms(convert(kMail, &seed, AUTOLINK | FOOTNOTE));
        ASSERT_GT(bits.size(), 60u);
        EXPECT_EQ(bits, seeded_forms(static_cast<std::uint32_t>(seed), bits.size())) << seed;
    }
}

TEST(Seed, SettingItAfterCompilingStillCounts) {
    const std::uint64_t seed = 31;
    Document* doc = doc_read_string(kMail.data(), static_cast<int>(kMail.size()), 0);
    doc_compile(doc, kFlags);
    doc_set_seed(doc, seed);
    char* html = nullptr;
    const int n = doc_generate_html(doc, &html);
    EXPECT_EQ(std::string(html, static_cast<std::size_t>(n)), convert(kMail, &seed));
    doc_release(doc);
}

std::string title_then_body(const std::string& title, const std::string& text, std::uint64_t seed) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    Document* doc = doc_read_string(text.data(), static_cast<int>(text.size()), 0);
    doc_set_seed(doc, seed);
    doc_compile(doc, 0);
    doc_write_line_html(doc, title.data(), static_cast<int>(title.size()), out, 0);
    doc_write_html(doc, out);
    doc_release(doc);
    std::fclose(out);
    std::string page(buffer, size);
    std::free(buffer);
    return page;
}

TEST(Seed, TitleThroughTheDocumentContinuesItsSequence) {
    const std::string page = title_then_body("Mail <a@b.example>", kMail, 1700000000);
    const std::vector<int> bits = mangled_forms(page);
    EXPECT_EQ(bits, seeded_forms(1700000000u, bits.size()));
    EXPECT_EQ(title_then_body("Mail <a@b.example>", kMail, 1700000000), page);
    // Through the C interface too.
    varnel_document* doc = varnel_read_string(kMail.data(), static_cast<int>(kMail.size()), 0);
    EXPECT_EQ(varnel_set_seed(doc, 1700000000), 0);
    varnel_compile(doc, 0);
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    const std::string title = "Mail <a@b.example>";
    EXPECT_EQ(varnel_write_line_html(doc, title.data(), static_cast<int>(title.size()), out, 0), 0);
    varnel_write_html(doc, out);
    varnel_release(doc);
    std::fclose(out);
    EXPECT_EQ(std::string(buffer, size), page);
    std::free(buffer);
    EXPECT_EQ(varnel_set_seed(nullptr, 1), -1); // nothing happens
}

TEST(Seed, ConvertingLeavesTheHostRandAlone) {
    std::srand(42);
    std::vector<int> sequence;
    for (int i = 0; i < 4; ++i)
        sequence.push_back(std::rand());
    std::srand(42);
    EXPECT_EQ(std::rand(), sequence[0]);
    convert(kMail, nullptr); // the process-wide generator
    EXPECT_EQ(std::rand(), sequence[1]);
    const std::uint64_t seed = 5;
    convert(kMail, &seed);
    EXPECT_EQ(std::rand(), sequence[2]);
    char* html = nullptr;
    const std::string line = "<x@y.example>";
    line_html_string(line.data(), static_cast<int>(line.size()), &html, 0);
    std::free(html);
    EXPECT_EQ(std::rand(), sequence[3]);
}

} // namespace
} // namespace varnel
