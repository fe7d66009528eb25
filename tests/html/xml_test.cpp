// XML escaping: the entity table, the stream writer and the copy.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "html/html.hpp"

namespace varnel {
namespace {

// Leaving n negative escapes the whole text, while an explicit n, zero included, passes through as
// the byte count. The writer must report 0 for success.
std::string escaped(const std::string& text, int n = -1) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    EXPECT_EQ(xml_write_escaped(text.data(), n < 0 ? static_cast<int>(text.size()) : n, out), 0);
    // A memory stream settles buffer and size on flush or close, so both are read after this; the
    // buffer then belongs to the caller.
    std::fclose(out);
    std::string s(buffer, size);
    std::free(buffer);
    return s;
}

TEST(XmlEntity, FiveSpecialBytesOnly) {
    EXPECT_STREQ(xml_entity_for('"'), "&quot;");
    EXPECT_STREQ(xml_entity_for('&'), "&amp;");
    EXPECT_STREQ(xml_entity_for('\''), "&apos;");
    EXPECT_STREQ(xml_entity_for('<'), "&lt;");
    EXPECT_STREQ(xml_entity_for('>'), "&gt;");
    // Together with the matches above, a total of five over all 256 byte values rules out a sixth
    // escaped byte.
    int others = 0;
    for (int b = 0; b < 256; ++b)
        others += xml_entity_for(b) != nullptr;
    EXPECT_EQ(others, 5);
}

TEST(XmlWrite, EscapesMarkup) {
    EXPECT_EQ(escaped("<p>Tom &amp; \"Jerry\"</p>"), "&lt;p&gt;Tom &amp;amp; &quot;Jerry&quot;&lt;/p&gt;");
    EXPECT_EQ(escaped("it's"), "it&apos;s");
}

TEST(XmlWrite, OtherBytesPassUnchanged) {
    const std::string bytes = std::string("\x01\x7f\x80\xc3\xa9\xff", 6);
    EXPECT_EQ(escaped(bytes), bytes);
}

TEST(XmlWrite, LengthBoundsTheText) {
    EXPECT_EQ(escaped("abc", 0), "");
    // The bound falls just after the first "<", so it is escaped and the second is never reached.
    EXPECT_EQ(escaped("a<b<c", 2), "a&lt;");
    // A zero byte does not end the text: 1 + 1 + 4 bytes come out.
    EXPECT_EQ(escaped(std::string("a\0<", 3)), std::string("a\0&lt;", 6));
}

TEST(XmlCopy, ReturnsLengthWithoutTerminator) {
    char* copy = nullptr;
    ASSERT_EQ(xml_escape_copy("a<b", 3, &copy), 6);
    EXPECT_EQ(std::string(copy, 6), "a&lt;b");
    std::free(copy);

    // Empty input still hands back a buffer that has to be freed.
    ASSERT_EQ(xml_escape_copy("", 0, &copy), 0);
    EXPECT_NE(copy, nullptr);
    std::free(copy);
}

TEST(XmlCopy, LongTextGrowsPastFirstReservation) {
    // Every byte grows to five, the worst ratio in the table: 150 * 5 = 750.
    std::string text(150, '&');
    char* copy = nullptr;
    ASSERT_EQ(xml_escape_copy(text.data(), 150, &copy), 750);
    std::string expected;
    for (int i = 0; i < 150; ++i)
        expected += "&amp;";
    EXPECT_EQ(std::string(copy, 750), expected);
    std::free(copy);
}

} // namespace
} // namespace varnel
