// first_stop finds the same byte as a plain walk over the member table, for
// every length and start (the vector path's whole blocks and its last,
// overlapping block) and any stop position, and never reads past the text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/core.hpp"

namespace {

using namespace varnel;

// Twelve stop bytes under seven high nibbles, 0x00 and 0xff included.
constexpr unsigned char STOP_BYTES[] = {'*', '_', '[', '<', '&', '\\', '`', 0x00, 0x03, 0x7f, 0x80, 0xff};

constexpr ByteStops MARKUP_STOPS = make_byte_stops(byte_class([](int c) {
    for (unsigned char s : STOP_BYTES)
        if (c == s)
            return true;
    return false;
}));
static_assert(MARKUP_STOPS.exact);

int walk(const ByteStops& stops, const unsigned char* text, int i, int n) {
    while (i < n && !stops.member.in[text[i]])
        ++i;
    return i;
}

TEST(ByteStops, NibbleTablesAreExactOrSayNot) {
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ((MARKUP_STOPS.low[c & 15] & MARKUP_STOPS.high[c >> 4]) != 0, MARKUP_STOPS.member.in[c] != 0)
            << c;
    // Members under nine distinct high nibbles cannot be told apart by the
    // eight bits of a nibble lookup.
    ByteClass nine{};
    for (int h = 0; h < 9; ++h)
        nine.in[h * 16] = 1;
    EXPECT_FALSE(make_byte_stops(nine).exact);
}

TEST(ByteStops, FirstStopMatchesAPlainWalk) {
    std::srand(7);
    for (int n = 0; n <= 100; ++n) {
        for (int round = 0; round < 20; ++round) {
            // Exactly n bytes on the heap, so a read past the end shows
            // under AddressSanitizer.
            std::vector<unsigned char> text(static_cast<std::size_t>(n));
            for (auto& b : text)
                b = std::rand() % 8 == 0 ? STOP_BYTES[std::rand() % 12]
                                         : static_cast<unsigned char>('a' + std::rand() % 26);
            // Sometimes no stop at all, or a single one anywhere, so long
            // stretches without a stop are walked too.
            if (round % 4 < 2)
                for (auto& b : text)
                    b = 'x';
            if (round % 4 == 1 && n > 0)
                text[static_cast<std::size_t>(std::rand() % n)] = STOP_BYTES[std::rand() % 12];
            for (int i = 0; i <= n; ++i)
                ASSERT_EQ(first_stop(MARKUP_STOPS, text.data(), i, n), walk(MARKUP_STOPS, text.data(), i, n))
                    << "n=" << n << " i=" << i;
        }
    }
}

} // namespace
