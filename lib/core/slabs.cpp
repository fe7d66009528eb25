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
inline namespace v2 {

namespace {

constexpr int REGION_MAX_SLABS = 8;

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

// A region is allocated one slab longer than it needs and aligned by hand:
// an aligned allocation would also touch the page before the aligned
// address for the allocator's own header, a page per region.  Its first
// slab keeps what the allocation returned in `region`; every other slab's
// `region` is the first slab, and only the first has a region_size.
char* region_start(SlabHeader* slab) {
    return slab->region_size > 0 ? reinterpret_cast<char*>(slab) : slab->region;
}

void free_region(char* region) { std::free(reinterpret_cast<SlabHeader*>(region)->region); }

void drop_region(char* region) {
    SlabHeader* first = reinterpret_cast<SlabHeader*>(region);
    if (--first->region_slabs != 0)
        return;
    RegionPool& pool = t_pool;
    if (first->region_size == REGION_MAX_SLABS && pool.scopes > 0 && pool.count < REGION_POOL_MAX)
        pool.items[pool.count++] = region;
    else
        free_region(region);
}

void drop_slab(SlabHeader* slab) {
    if (--slab->live == 0)
        drop_region(region_start(slab));
}

} // namespace

void slab_emptied(SlabHeader* slab) { drop_region(region_start(slab)); }

RegionPoolScope::RegionPoolScope() { ++t_pool.scopes; }

RegionPoolScope::~RegionPoolScope() {
    RegionPool& pool = t_pool;
    if (--pool.scopes == 0)
        while (pool.count > 0)
            free_region(pool.items[--pool.count]);
}

bool SlabCursor::open_slab(std::size_t bytes) {
    if (bytes > SLAB_BYTES - SLAB_HEADER)
        return false;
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
            char* base = static_cast<char*>(std::malloc(static_cast<std::size_t>(n + 1) * SLAB_BYTES));
            if (!base)
                throw std::bad_alloc();
            const auto at =
                (reinterpret_cast<std::uintptr_t>(base) + SLAB_BYTES - 1) & ~(std::uintptr_t{SLAB_BYTES} - 1);
            region = base + (at - reinterpret_cast<std::uintptr_t>(base));
            reinterpret_cast<SlabHeader*>(region)->region = base;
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
    if (slab != region_) {
        h->region = region_;
        h->region_size = 0;
    }
    ++reinterpret_cast<SlabHeader*>(region_)->region_slabs;
    slab_ = slab;
    front_ = SLAB_HEADER;
    back_ = SLAB_BYTES;
    return true;
}

namespace {

// A few emptied input chunks per thread wait for the thread's next
// document (its text, and the copies its lines are made in while it is
// written).  A chunk is larger than the allocator's mmap threshold, so
// without them every document of a process whose heap has no free 2 MiB
// block (an interpreter's, say) costs mmaps, munmaps and fresh page faults.
struct SpareChunks {
    static constexpr int MAX = 4;
    void* chunks[MAX] = {};
    int count = 0;
    ~SpareChunks() {
        while (count > 0)
            std::free(chunks[--count]);
    }
};
thread_local SpareChunks t_spare_chunks;

} // namespace

char* input_chunk_new(std::size_t* room) {
    static_assert(INPUT_CHUNK_HEADER >= 2 * sizeof(std::int64_t));
    SpareChunks& spare = t_spare_chunks;
    void* chunk = spare.count > 0 ? spare.chunks[--spare.count] : nullptr;
    if (!chunk)
        chunk = std::aligned_alloc(INPUT_CHUNK_BYTES, INPUT_CHUNK_BYTES);
    if (!chunk)
        throw std::bad_alloc();
    *static_cast<std::int64_t*>(chunk) = 1;
    *room = INPUT_CHUNK_BYTES - INPUT_CHUNK_HEADER;
    return static_cast<char*>(chunk) + INPUT_CHUNK_HEADER;
}

void input_chunk_release(const void* text) {
    std::int64_t* count = input_chunk_count(text);
    if (--*count != 0)
        return;
    SpareChunks& spare = t_spare_chunks;
    if (spare.count < SpareChunks::MAX)
        spare.chunks[spare.count++] = count;
    else
        std::free(count);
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

} // namespace v2
} // namespace varnel
