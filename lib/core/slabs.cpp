// Slabs: the storage that reading cuts lines from and compiling cuts blocks
// from.  Records are cut in order, so a document's lines lie together in
// memory and cost one allocation per region instead of one or two each.
//
// A slab is SLAB_BYTES long and aligned to its size, so the slab of any
// record is found by masking the record's address.  Slabs are cut from
// regions that double from one slab up to REGION_MAX_SLABS: a small document
// takes one slab, a large one a few dozen allocations, and each allocation's
// own bookkeeping (a page or two in a large allocation) is spread over many
// slabs instead of charged to each.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "core/core.hpp"

namespace varnel {

namespace {

constexpr int REGION_MAX_SLABS = 32;

// Both counts hold one extra while a cursor may still cut from the slab or
// region, so neither goes while it is being filled.
struct SlabHeader {
    std::int32_t live;         // records not yet released, plus the cursor's
    std::int32_t region_slabs; // in a region's first slab only: slabs not yet empty, plus the cursor's
    char* region;              // the region's first byte (its first slab)
};
static_assert(sizeof(SlabHeader) <= SLAB_HEADER);

SlabHeader* header_of(const void* p) {
    return reinterpret_cast<SlabHeader*>(reinterpret_cast<std::uintptr_t>(p) & ~(std::uintptr_t{SLAB_BYTES} - 1));
}

void drop_region(char* region) {
    SlabHeader* first = reinterpret_cast<SlabHeader*>(region);
    if (--first->region_slabs == 0)
        std::free(region);
}

void drop_slab(SlabHeader* slab) {
    if (--slab->live == 0)
        drop_region(slab->region);
}

} // namespace

void slab_release(const void* record) { drop_slab(header_of(record)); }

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
        const int n = next_region_;
        char* region = static_cast<char*>(std::aligned_alloc(SLAB_BYTES, static_cast<std::size_t>(n) * SLAB_BYTES));
        if (!region)
            throw std::bad_alloc();
        reinterpret_cast<SlabHeader*>(region)->region_slabs = 1;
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
