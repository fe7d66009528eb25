// Finding the first byte of a class in a text: 32 bytes per step where the
// processor has AVX2 (chosen when first asked), a byte at a time otherwise.
// The scanners spend most of their time walking runs of bytes they copy
// unchanged; this finds where such a run ends.
#include "core/core.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VARNEL_BYTE_STOPS_AVX2 1
#endif

namespace varnel {
inline namespace v2 {

int first_stop_bytewise(const ByteStops& stops, const unsigned char* text, int i, int n) {
    while (i < n && !stops.member.in[text[i]])
        ++i;
    return i;
}

#ifdef VARNEL_BYTE_STOPS_AVX2

namespace {

// Each byte's class is the AND of a lookup of its low nibble and one of its
// high nibble; a zero means the byte is not a stop.
__attribute__((target("avx2"))) inline unsigned stop_mask(__m256i v, __m256i lo, __m256i hi) {
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i a = _mm256_shuffle_epi8(lo, _mm256_and_si256(v, nibble));
    const __m256i b = _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
    const __m256i none = _mm256_cmpeq_epi8(_mm256_and_si256(a, b), _mm256_setzero_si256());
    return ~static_cast<unsigned>(_mm256_movemask_epi8(none));
}

} // namespace

__attribute__((target("avx2"))) int first_stop_avx2(const ByteStops& stops, const unsigned char* text, int i,
                                                    int n) {
    if (n < 32)
        return first_stop_bytewise(stops, text, i, n);
    const __m256i lo =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stops.low)));
    const __m256i hi =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stops.high)));
    while (n - i >= 32) {
        const unsigned mask =
            stop_mask(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i)), lo, hi);
        if (mask)
            return i + __builtin_ctz(mask);
        i += 32;
    }
    if (i < n) {
        // The text's last 32 bytes, those before i left out: nothing
        // outside the text is read.
        const int base = n - 32;
        const unsigned mask =
            stop_mask(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + base)), lo, hi) >>
            (i - base);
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
