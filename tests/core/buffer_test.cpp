// Buffer and array growth, byte classes and scans, and the line release
// helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/core.hpp"

namespace varnel {
namespace {

// Checks exact capacities, sizes and stop positions, so a changed growth step or scan bound shows
// up here. Buffers and tables start zeroed with {}, grow as they are filled, and go back through
// their release call, which leaves them empty and fit for reuse. The scan tests set results beside
// expected values in a table and compare them in a loop.
TEST(TextBuffer, GrowthSteps) {
    TextBuffer b{};
    buf_putc(&b, 'x');
    EXPECT_EQ(b.capacity, 100);
    buf_release(&b);

    // The released buffer is used again without new setup. Writing 250 bytes into it gives 350,
    // the bytes needed plus 100, not the next full hundred.
    EXPECT_EQ(buf_write(&b, std::string(250, 'a').data(), 250), 250);
    EXPECT_EQ(b.capacity, 350);
    buf_release(&b);
    EXPECT_EQ(b.capacity, 0);
    EXPECT_EQ(b.size, 0);
    buf_release(&b); // twice is harmless
}

TEST(TextBuffer, PrintfFillsExactRoomAndLongTexts) {
    TextBuffer b{};
    buf_putc(&b, 'x'); // capacity 100, 99 free
    std::string fill(99, 'y');
    // 99 characters fit the free bytes exactly, but C formatting also wants room for its
    // terminator, so the last 'y' is the one that could get lost.
    EXPECT_EQ(buf_printf(&b, "%s", fill.c_str()), 99);
    EXPECT_EQ(std::string(b.text, b.size), "x" + fill);
    std::string big(1000, 'z');
    EXPECT_EQ(buf_printf(&b, "<%s>", big.c_str()), 1002);
    EXPECT_EQ(b.size, 100 + 1002);
    EXPECT_EQ(b.text[b.size - 1], '>');
    buf_release(&b);
}

TEST(TextBuffer, LowEightBitsAndTerminator) {
    TextBuffer b{};
    // Only the 0xff of 0x1ff is stored. The terminator then lies at text[1], behind the one byte
    // that size counts.
    buf_putc(&b, 0x1ff);
    buf_terminate(&b);
    EXPECT_EQ(b.size, 1);
    EXPECT_EQ(static_cast<unsigned char>(b.text[0]), 0xff);
    EXPECT_EQ(b.text[1], 0);
    buf_release(&b);
}

TEST(RecordArray, GrowsByHundredKeepingContents) {
    ReferenceTable t{};
    for (int i = 0; i < 101; ++i) {
        Reference* r = array_append(&t);
        r->width = i;
        // The hundredth record still fits; the append after it takes the capacity to 200.
        if (i == 99) {
            EXPECT_EQ(t.capacity, 100);
        }
    }
    EXPECT_EQ(t.capacity, 200);
    EXPECT_EQ(t.items[42].width, 42);
    array_release(&t);
    EXPECT_EQ(t.items, nullptr);
    EXPECT_EQ(t.capacity, 0);
}

TEST(RecordArray, ReserveRoundsToTheStepKeepingContents) {
    ReferenceTable t{};
    array_append(&t)->width = 7;
    array_reserve(&t, 150); // 151 records wanted
    // 151 is rounded up to 200, and count stays 1 because reserving adds room, not records. The
    // later 199 plus this one record make exactly 200.
    EXPECT_EQ(t.capacity, 200);
    EXPECT_EQ(t.count, 1);
    EXPECT_EQ(t.items[0].width, 7);
    array_reserve(&t, 199); // fits already
    EXPECT_EQ(t.capacity, 200);
    array_release(&t);
}

TEST(Lines, DropUntil) {
    SourceLine* a = line_new("a", 1);
    SourceLine* b = line_new("b", 1);
    SourceLine* c = line_new("c", 1);
    a->next = b;
    b->next = c;
    EXPECT_EQ(line_drop_until(a, b), a); // stop is the next line: only detach
    EXPECT_EQ(a->next, nullptr);
    a->next = b;
    line_drop_until(a, nullptr); // frees b and c
    EXPECT_EQ(a->next, nullptr);
    line_free(a);
}

TEST(Lines, DropFirstRecomputesIndent) {
    SourceLine* l = line_new("%  x", 4);
    line_drop_first(l);
    EXPECT_EQ(std::string(l->text), "  x");
    EXPECT_EQ(l->indent, 2);
    // Three characters are left, so the third of these calls empties the line and the fourth meets
    // an empty one.
    line_drop_first(l);
    line_drop_first(l);
    line_drop_first(l);
    line_drop_first(l); // empty stays empty
    EXPECT_EQ(l->size, 0);
    EXPECT_EQ(l->text[0], 0);
    line_free(l);
}

TEST(CharClasses, CLocaleOnly) {
    for (int c = 0x80; c <= 0xff; ++c) {
        EXPECT_FALSE(ch_alpha(c) || ch_digit(c) || ch_space(c) || ch_punct(c)) << c;
        // The same bytes as a signed char gives them, -128 to -1, must not match either.
        EXPECT_FALSE(ch_alpha(static_cast<signed char>(c)));
    }
    EXPECT_TRUE(ch_space('\v'));
    EXPECT_TRUE(ch_punct('~'));
    EXPECT_FALSE(ch_punct(0x7f));
}

TEST(ByteScans, ClassesAndRunsAsUnsignedBytes) {
    struct Case {
        const char* what;
        int got;
        int want;
    };
    // The literal is split so that 'b' is not read into the hex escape. Spaces lie at 0 to 2 and 7
    // to 9, 'a' at 3, 0xe9 at 4 and 5, 'b' at 6, and n is 10.
    const char text[] = " \t\va\xe9\xe9"
                        "b \r\n";
    const int n = static_cast<int>(sizeof text) - 1;
    const Case cases[] = {
        {"spaces from 0", skip_bytes(SPACE_BYTES, text, 0, n), 3},
        {"a byte above 0x7f is no space", skip_bytes(SPACE_BYTES, text, 4, n), 4},
        {"a word runs through high bytes", skip_bytes(NONSPACE_BYTES, text, 3, n), 7},
        {"a scan stops at n", skip_bytes(NONSPACE_BYTES, text, 3, 5), 5},
        {"a scan from n or beyond stays", skip_bytes(SPACE_BYTES, text, n + 2, n), n + 2},
        {"no digits", skip_bytes(DIGIT_BYTES, text, 3, n), 3},
        {"trailing spaces", trim_bytes(SPACE_BYTES, text, 0, n), 7},
        {"trimming stops at start", trim_bytes(SPACE_BYTES, text, 8, n), 8},
        {"all spaces", trim_bytes(SPACE_BYTES, text, 0, 3), 0},
        {"a run of a high byte", skip_byte(text, 4, n, 0xe9), 6},
        {"a run back", trim_byte(text, 3, 6, 0xe9), 4},
        {"a run back to start", trim_byte(text, 5, 6, 0xe9), 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    // The wide scan gives the plain scan's answer from every start and end.
    for (const ByteClass* cls : {&SPACE_BYTES, &NONSPACE_BYTES, &DIGIT_BYTES})
        for (int end = 0; end <= n; ++end)
            for (int i = 0; i <= end; ++i)
                EXPECT_EQ(skip_bytes_wide(*cls, text, i, end), skip_bytes(*cls, text, i, end))
                    << i << " " << end;
}

TEST(ByteScans, DecimalsSaturate) {
    struct Case {
        const char* text;
        int from;
        int value;
        int end;
    };
    // A value of 0 with the index unmoved means no digits. Twenty nines are held at 2147483647,
    // yet the index still passes all 20 of them.
    const Case cases[] = {
        {"=640x480", 1, 640, 4},
        {"x480", 0, 0, 0},
        {"007", 0, 7, 3},
        {"2147483647)", 0, 2147483647, 10},
        {"99999999999999999999", 0, 2147483647, 20},
        {"12", 2, 0, 2},
    };
    for (const Case& c : cases) {
        int i = c.from;
        EXPECT_EQ(read_decimal(c.text, &i, static_cast<int>(std::strlen(c.text))), c.value) << c.text;
        EXPECT_EQ(i, c.end) << c.text;
    }
}

} // namespace
} // namespace varnel
