// The slab allocator: records and texts never overlap and stay in one slab,
// any release order frees everything (the sanitizer build checks for leaks),
// and regions emptied inside a pool scope are used again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/core.hpp"

namespace varnel {
namespace {

std::uintptr_t slab_of(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p) & ~(std::uintptr_t{SLAB_BYTES} - 1);
}

struct Taken {
    unsigned char* record;
    char* text;
    std::size_t length;
    unsigned char mark;
};

TEST(Slabs, RecordsAndTextsStayApartAndSurviveAnyReleaseOrder) {
    std::mt19937 random(7);
    std::vector<Taken> taken;
    {
        SlabCursor cursor;
        for (int i = 0; i < 60000; ++i) {
            // Texts of 0 to 300 bytes, now and then one that fills most of a slab.
            std::size_t length = (i % 997 == 0) ? SLAB_BYTES - SLAB_HEADER - 64 : random() % 301;
            void* record = nullptr;
            char* text = nullptr;
            ASSERT_TRUE(cursor.take(40, length, &record, &text));
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(record) % 8, 0u);
            ASSERT_EQ(slab_of(record), slab_of(text + length - (length > 0)));
            const unsigned char mark = static_cast<unsigned char>(i);
            std::memset(record, mark, 40);
            std::memset(text, mark ^ 0xff, length);
            taken.push_back({static_cast<unsigned char*>(record), text, length, mark});
        }
        void* record = nullptr;
        char* text = nullptr;
        EXPECT_FALSE(cursor.take(40, SLAB_BYTES, &record, &text)) << "more than a slab holds";
        EXPECT_FALSE(cursor.take(SLAB_BYTES, 0, &record, nullptr));
    } // the cursor lets go of its slab and region here; the records keep them

    for (const Taken& t : taken) {
        ASSERT_EQ(std::count(t.record, t.record + 40, t.mark), 40);
        ASSERT_EQ(std::count(t.text, t.text + t.length, static_cast<char>(t.mark ^ 0xff)),
                  static_cast<std::ptrdiff_t>(t.length));
    }
    std::shuffle(taken.begin(), taken.end(), random);
    for (const Taken& t : taken)
        slab_release(t.record);
}

TEST(Slabs, RegionsEmptiedInsideAPoolScopeAreUsedAgain) {
    RegionPoolScope pool;
    std::vector<void*> first;
    {
        SlabCursor cursor;
        // Enough records to reach full-size regions.
        for (int i = 0; i < 200000; ++i) {
            void* record = nullptr;
            ASSERT_TRUE(cursor.take(64, 0, &record, nullptr));
            first.push_back(record);
        }
    }
    std::vector<std::uintptr_t> slabs;
    for (void* r : first)
        slabs.push_back(slab_of(r));
    for (void* r : first)
        slab_release(r);

    SlabCursor again;
    void* record = nullptr;
    ASSERT_TRUE(again.take(64, 0, &record, nullptr));
    EXPECT_NE(std::find(slabs.begin(), slabs.end(), slab_of(record)), slabs.end())
        << "a new cursor starts in a region the pool kept";
    slab_release(record);
}

} // namespace
} // namespace varnel
