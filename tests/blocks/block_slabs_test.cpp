// Block records share slabs while a document compiles: documents compiled
// one after another, released in any order, with trees larger than one slab,
// still render as a lone document does and free every slab.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varnel/varnel.hpp"

namespace varnel::testing {
namespace {

std::string text_of(int index, int paragraphs) {
    std::string md;
    for (int p = 0; p < paragraphs; ++p)
        md += "* item " + std::to_string(index) + "." + std::to_string(p) + "\n\n  > quote\n\n";
    return md;
}

std::string html_of(Document* doc) {
    char* html = nullptr;
    int n = doc_generate_html(doc, &html);
    return n < 0 ? std::string("<none>") : std::string(html, static_cast<std::size_t>(n));
}

std::string alone(const std::string& md) {
    DocumentPtr doc(doc_read_string(md.data(), static_cast<int>(md.size()), 0));
    doc_compile(doc.get(), 0);
    return html_of(doc.get());
}

TEST(BlockSlabs, DocumentsReleasedInAnyOrder) {
    // Sizes from a few blocks to several slabs' worth.
    const int sizes[] = {1, 3, 2000, 7, 5000, 1};
    std::vector<std::string> texts;
    std::vector<Document*> docs;
    for (int i = 0; i < static_cast<int>(std::size(sizes)); ++i) {
        texts.push_back(text_of(i, sizes[i]));
        Document* doc = doc_read_string(texts.back().data(), static_cast<int>(texts.back().size()), 0);
        ASSERT_NE(doc, nullptr);
        ASSERT_EQ(doc_compile(doc, 0), 1);
        docs.push_back(doc);
    }
    // Every other one first, then the rest backwards; each renders as it
    // would alone, whatever was freed before it.
    for (std::size_t i = 0; i < docs.size(); i += 2) {
        EXPECT_EQ(html_of(docs[i]), alone(texts[i])) << i;
        doc_release(docs[i]);
    }
    for (std::size_t i = docs.size(); i-- > 0;)
        if (i % 2 == 1) {
            EXPECT_EQ(html_of(docs[i]), alone(texts[i])) << i;
            doc_release(docs[i]);
        }
}

} // namespace
} // namespace varnel::testing
