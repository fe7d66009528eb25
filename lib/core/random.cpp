// The pseudo-random generator behind e-mail mangling.  It is the additive
// generator of the classic C library: 31 words seeded by the 16807
// multiplicative generator modulo 2^31 - 1, each new word the sum of the
// words 3 and 31 places back, the first 310 sums thrown away, each output
// a sum without its lowest bit.  A seed therefore gives the sequence that
// srand(seed) and rand() give on glibc, and the mangled bytes of builds
// that drew from those.  A document with a seed has a generator of its
// own; every other document draws from one process-wide generator, seeded
// once from the clock and drawn under a lock.  The host's rand() is never
// touched.
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "core/core.hpp"

namespace varnel {
inline namespace v2 {

namespace {

constexpr std::int64_t LCG_MODULUS = 2147483647; // 2^31 - 1
constexpr int DISCARDED = 310;

struct SharedRandom {
    std::mutex lock;
    RandomState state;
    SharedRandom() { random_seed(&state, static_cast<std::uint32_t>(std::time(nullptr))); }
};

// Constructed, and so seeded from the clock, by the first draw of the
// process; the language makes that happen once even when the first draws
// run on several threads at once.
SharedRandom& shared_random() {
    static SharedRandom shared;
    return shared;
}

} // namespace

void random_seed(RandomState* state, std::uint32_t seed) {
    // Seeding runs the generator 341 steps; a program converting many
    // documents with one seed (SOURCE_DATE_EPOCH) seeds each of them, so a
    // thread keeps the state its last seed gave.
    thread_local struct {
        bool made = false;
        std::uint32_t seed = 0;
        RandomState state;
    } last;
    if (last.made && last.seed == seed) {
        *state = last.state;
        return;
    }
    // The words are signed 32-bit values: seeds from 2^31 up start from a
    // negative word, and 0 would leave every word 0.
    std::int64_t word = static_cast<std::int32_t>(seed == 0 ? 1 : seed);
    std::uint32_t first[34];
    first[0] = static_cast<std::uint32_t>(word);
    for (int i = 1; i < 31; ++i) {
        word = word * 16807 % LCG_MODULUS;
        if (word < 0)
            word += LCG_MODULUS;
        first[i] = static_cast<std::uint32_t>(word);
    }
    for (int i = 31; i < 34; ++i)
        first[i] = first[i - 31];
    // The ring holds the 31 words before the next one, the oldest first.
    for (int i = 0; i < 31; ++i)
        state->ring[i] = first[i + 3];
    state->oldest = 0;
    for (int i = 0; i < DISCARDED; ++i)
        random_next(state);
    last.made = true;
    last.seed = seed;
    last.state = *state;
}

std::uint32_t random_next(RandomState* state) {
    int back3 = state->oldest + 28;
    if (back3 >= 31)
        back3 -= 31;
    std::uint32_t word = state->ring[state->oldest] + state->ring[back3];
    state->ring[state->oldest] = word;
    if (++state->oldest == 31)
        state->oldest = 0;
    return word >> 1;
}

void random_draw(RandomState* own, std::uint32_t* out, int n) {
    if (own) {
        for (int i = 0; i < n; ++i)
            out[i] = random_next(own);
        return;
    }
    SharedRandom& shared = shared_random();
    std::lock_guard<std::mutex> hold(shared.lock);
    for (int i = 0; i < n; ++i)
        out[i] = random_next(&shared.state);
}

void doc_set_seed(Document* doc, std::uint64_t seed) {
    if (!doc)
        return;
    if (!doc->random)
        doc->random = static_cast<RandomState*>(mem_zalloc(sizeof(RandomState)));
    // Only the low 32 bits count, as when builds seeded from time().
    random_seed(doc->random, static_cast<std::uint32_t>(seed));
    if (doc->context)
        doc->context->random = doc->random;
}

} // namespace v2
} // namespace varnel
