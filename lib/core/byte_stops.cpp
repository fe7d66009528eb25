// Finding the first byte of a class in a text: 32 bytes per step where the
// processor has AVX2 (chosen when first asked), a byte at a time otherwise.
// The scanners spend most of their time walking runs of bytes they copy
// unchanged; this finds where such a run ends.
#include "core/core.hpp"

namespace varnel {
inline namespace v2 {

int first_stop_bytewise(const ByteStops& stops, const unsigned char* text, int i, int n) {
    while (i < n && !stops.member.in[text[i]])
        ++i;
    return i;
}

#ifdef VARNEL_BYTE_STOPS_AVX2

__attribute__((target("avx2"))) int first_stop_avx2(const ByteStops& stops, const unsigned char* text, int i,
                                                    int n) {
    if (n < 32)
        return first_stop_bytewise(stops, text, i, n);
    const ByteStopsAvx2 tables = byte_stops_avx2(stops);
    while (n - i >= 32) {
        const unsigned mask = byte_stops_mask(tables, text + i);
        if (mask)
            return i + __builtin_ctz(mask);
        i += 32;
    }
    if (i < n) {
        // The text's last 32 bytes, those before i left out: nothing
        // outside the text is read.
        const int base = n - 32;
        const unsigned mask = byte_stops_mask(tables, text + base) >> (i - base);
        if (mask)
            return i + __builtin_ctz(mask);
    }
    return n;
}

#else

// Not called: first_stop takes this way only on x86-64.
int first_stop_avx2(const ByteStops& stops, const unsigned char* text, int i, int n) {
    return first_stop_bytewise(stops, text, i, n);
}

#endif

bool first_stop_vectorized() {
#ifdef VARNEL_BYTE_STOPS_AVX2
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

} // namespace v2
} // namespace varnel
