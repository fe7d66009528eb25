// The mangling generator: for every seed it gives the sequence of glibc's
// srand() and rand(), signed seeds and 0 included, and drawing from it (or
// from the process-wide generator) never moves the host's rand().
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/core.hpp"

namespace varnel {
namespace {

const std::uint32_t kSeeds[] = {0u,          1u,          2u,          42u,         1700000000u, 0x7ffffffeu,
                                0x7fffffffu, 0x80000000u, 0x80000001u, 0xdeadbeefu, 0xffffffffu};

std::vector<std::uint32_t> library_sequence(std::uint32_t seed, int n) {
    RandomState state;
    random_seed(&state, seed);
    std::vector<std::uint32_t> out;
    for (int i = 0; i < n; ++i)
        out.push_back(random_next(&state));
    return out;
}

#ifdef __GLIBC__
TEST(MangleRandom, SameSequenceAsTheCLibrary) {
    for (std::uint32_t seed : kSeeds) {
        std::srand(seed);
        std::vector<std::uint32_t> host;
        for (int i = 0; i < 2000; ++i)
            host.push_back(static_cast<std::uint32_t>(std::rand()));
        EXPECT_EQ(library_sequence(seed, 2000), host) << "seed " << seed;
    }
}
#endif

TEST(MangleRandom, KnownValues) {
    // glibc's first rand() after srand(1) and srand(42).
    EXPECT_EQ(library_sequence(1, 1)[0], 1804289383u);
    EXPECT_EQ(library_sequence(42, 1)[0], 71876166u);
    EXPECT_EQ(library_sequence(0, 5), library_sequence(1, 5)); // 0 counts as 1
}

// Seeding again, after other seeds or after drawing from the state the
// seed gave, starts the same sequence again.
TEST(MangleRandom, ReseedingRepeatsTheSequence) {
    const std::vector<std::uint32_t> first = library_sequence(1700000000u, 50);
    EXPECT_EQ(library_sequence(1700000000u, 50), first);
    EXPECT_NE(library_sequence(42, 50), first);
    EXPECT_EQ(library_sequence(1700000000u, 50), first);
    EXPECT_EQ(library_sequence(0, 5), library_sequence(1, 5));
    EXPECT_EQ(library_sequence(1700000000u, 50), first);
}

TEST(MangleRandom, DrawingLeavesTheHostGeneratorAlone) {
    std::srand(42);
    const int first = std::rand();
    const int second = std::rand();
    const int third = std::rand();
    std::srand(42);
    EXPECT_EQ(std::rand(), first);
    RandomState own;
    random_seed(&own, 5);
    std::uint32_t draws[100];
    random_draw(&own, draws, 100);
    EXPECT_EQ(std::rand(), second);
    random_draw(nullptr, draws, 100); // the process-wide one, seeded here if not yet
    EXPECT_EQ(std::rand(), third);
}

TEST(MangleRandom, DrawContinuesTheSequence) {
    RandomState own;
    random_seed(&own, 1700000000u);
    std::vector<std::uint32_t> drawn(300);
    random_draw(&own, drawn.data(), 100);
    random_draw(&own, drawn.data() + 100, 200);
    EXPECT_EQ(drawn, library_sequence(1700000000u, 300));
    for (std::uint32_t v : drawn)
        EXPECT_LT(v, 0x80000000u);
}

} // namespace
} // namespace varnel
