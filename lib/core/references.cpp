// The reference order: how reference tags are sorted when a document is
// compiled and looked up when links are rendered.  Beside the Reference
// record, so that the block compiler and the inline renderer share it.
#include "core/core.hpp"

namespace varnel {
inline namespace v2 {

int ref_compare(const TextBuffer* a, const TextBuffer* b) {
    if (a->size != b->size)
        return a->size - b->size;
    for (int i = 0; i < a->size; ++i) {
        int x = ch_tolower(static_cast<unsigned char>(a->text[i]));
        int y = ch_tolower(static_cast<unsigned char>(b->text[i]));
        if (ch_space(x) && ch_space(y))
            continue;
        if (x != y)
            return static_cast<signed char>(x) - static_cast<signed char>(y);
    }
    return 0;
}

} // namespace v2
} // namespace varnel
