// Slabs: the storage that reading cuts lines from and compiling cuts blocks
// from.  Records are cut in order, so a document's lines lie together in
// memory and cost one allocation per region instead of one or two each.
//
// A slab is SLAB_BYTES long and aligned to its size, so the slab of any
// record is found by masking the record's address.  Slabs are cut from
// regions that double from one slab up to REGION_MAX_SLABS: a small document
// takes one slab, and each allocation's own bookkeeping (a page or two in a
// large allocation) is spread over several slabs instead of charged to each.
// Regions stay small enough (512 KiB) that one emptied late, or one being
// filled, adds little to a document's peak.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "core/core.hpp"

namespace varnel {

namespace {

constexpr int REGION_MAX_SLABS = 8;

// Both counts hold one extra while a cursor may still cut from the slab or
// region, so neither goes while it is being filled.  The region fields are
// kept in the region's first slab only.
struct SlabHeader {
    std::int32_t live;         // records not yet released, plus the cursor's
    std::int16_t region_slabs; // slabs not yet empty, plus the cursor's
    std::int16_t region_size;  // slabs in the region
    char* region;              // the region's first byte (its first slab)
};
static_assert(sizeof(SlabHeader) <= SLAB_HEADER);

// While a RegionPoolScope is open on a thread, emptied full-size regions
// wait here for the next cursor instead of going back to the allocator:
// compiling empties the regions reading filled about as fast as it fills
// new ones, and memory used again costs no fresh page faults.
constexpr int REGION_POOL_MAX = 4;
struct RegionPool {
    char* items[REGION_POOL_MAX];
    int count;
    int scopes;
};
thread_local RegionPool t_pool;

SlabHeader* header_of(const void* p) {
    return reinterpret_cast<SlabHeader*>(reinterpret_cast<std::uintptr_t>(p) & ~(std::uintptr_t{SLAB_BYTES} - 1));
}

void drop_region(char* region) {
    SlabHeader* first = reinterpret_cast<SlabHeader*>(region);
    if (--first->region_slabs != 0)
        return;
    RegionPool& pool = t_pool;
    if (first->region_size == REGION_MAX_SLABS && pool.scopes > 0 && pool.count < REGION_POOL_MAX)
        pool.items[pool.count++] = region;
    else
        std::free(region);
}

void drop_slab(SlabHeader* slab) {
    if (--slab->live == 0)
        drop_region(slab->region);
}

} // namespace

void slab_release(const void* record) { drop_slab(header_of(record)); }

RegionPoolScope::RegionPoolScope() { ++t_pool.scopes; }

RegionPoolScope::~RegionPoolScope() {
    RegionPool& pool = t_pool;
    if (--pool.scopes == 0)
        while (pool.count > 0)
            std::free(pool.items[--pool.count]);
}

bool SlabCursor::take(std::size_t front_bytes, std::size_t back_bytes, void** record, char** text) {
    front_bytes = (front_bytes + 7) & ~std::size_t{7};
    if (front_bytes + back_bytes > SLAB_BYTES - SLAB_HEADER)
        return false;
    if (!slab_ || front_ + front_bytes + back_bytes > back_)
        open_slab();
    *record = slab_ + front_;
    front_ += front_bytes;
    back_ -= back_bytes;
    if (text)
        *text = slab_ + back_;
    ++reinterpret_cast<SlabHeader*>(slab_)->live;
    return true;
}

void SlabCursor::open_slab() {
    if (slab_)
        drop_slab(reinterpret_cast<SlabHeader*>(slab_));
    slab_ = nullptr;
    if (region_left_ == 0) {
        if (region_)
            drop_region(region_);
        region_ = nullptr;
        RegionPool& pool = t_pool;
        int n = next_region_;
        char* region;
        if (pool.count > 0) {
            region = pool.items[--pool.count];
            n = REGION_MAX_SLABS;
        } else {
            region = static_cast<char*>(std::aligned_alloc(SLAB_BYTES, static_cast<std::size_t>(n) * SLAB_BYTES));
            if (!region)
                throw std::bad_alloc();
        }
        SlabHeader* first = reinterpret_cast<SlabHeader*>(region);
        first->region_slabs = 1;
        first->region_size = static_cast<std::int16_t>(n);
        region_ = region;
        region_left_ = n;
        region_used_ = 0;
        if (next_region_ < REGION_MAX_SLABS)
            next_region_ *= 2;
    }
    char* slab = region_ + static_cast<std::size_t>(region_used_) * SLAB_BYTES;
    ++region_used_;
    --region_left_;
    SlabHeader* h = reinterpret_cast<SlabHeader*>(slab);
    h->live = 1;
    h->region = region_;
    ++reinterpret_cast<SlabHeader*>(region_)->region_slabs;
    slab_ = slab;
    front_ = SLAB_HEADER;
    back_ = SLAB_BYTES;
}

void SlabCursor::finish() {
    if (slab_)
        drop_slab(reinterpret_cast<SlabHeader*>(slab_));
    if (region_)
        drop_region(region_);
    slab_ = region_ = nullptr;
    front_ = back_ = 0;
    region_left_ = region_used_ = 0;
    next_region_ = 1;
}

} // namespace varnel
