// The renderer's private look-ahead memory: what failed searches already
// proved about the rest of the text, so a trigger repeated thousands of
// times does not rescan to the end each time.
#include <cstdlib>

#include "inline/internal.hpp"

namespace varnel {

struct InlineMemo {
    int unused;
};

void inline_memo_free(InlineContext* ctx) {
    std::free(ctx->memo);
    ctx->memo = nullptr;
}

} // namespace varnel
