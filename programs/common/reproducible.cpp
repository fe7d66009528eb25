// SOURCE_DATE_EPOCH as the programs read it (see reproducible.hpp).
#include "common/reproducible.hpp"

#include <cstdio>
#include <cstdlib>

namespace varnel {

// Reads a seed from SOURCE_DATE_EPOCH and gives it to a document; an empty optional stands alike
// for unset, empty and malformed text, so the reader tests for the first two before parsing and
// warns only about the third.
std::optional<std::uint64_t> epoch_parse(const char* text) {
    if (!text || !*text)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        const unsigned digit = static_cast<unsigned>(*p - '0');
        // Tested before multiplying, since the sum would wrap: after 1844674407370955161 a digit 5
        // still fits and gives 2^64 - 1, a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> epoch_from_environment(const char* program_name) {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text) // set to nothing is a common way of unsetting it
        return std::nullopt;
    std::optional<std::uint64_t> seed = epoch_parse(text);
    if (!seed)
        std::fprintf(stderr, "%s: SOURCE_DATE_EPOCH is not a decimal number; ignoring it\n", program_name);
    return seed;
}

void epoch_apply(Document* doc, const std::optional<std::uint64_t>& seed) {
    if (seed)
        doc_set_seed(doc, *seed);
}

} // namespace varnel
