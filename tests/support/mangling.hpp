// Reading the mix of decimal and hexadecimal references that e-mail
// mangling writes, and the mix the library's generator gives for a seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/core.hpp"

namespace varnel::testing {

// 1 for each hexadecimal reference, 0 for each decimal one, in order (the
// footnote section's back arrow apart).
inline std::vector<int> mangled_forms(const std::string& html) {
    std::vector<int> bits;
    for (std::size_t i = html.find("&#"); i != std::string::npos; i = html.find("&#", i + 2))
        if (html.compare(i, 7, "&#8617;") != 0)
            bits.push_back(html[i + 2] == 'x');
    return bits;
}

// The first n forms the generator seeded with `seed` chooses.
inline std::vector<int> seeded_forms(std::uint32_t seed, std::size_t n) {
    RandomState state;
    random_seed(&state, seed);
    std::vector<int> bits;
    while (bits.size() < n)
        bits.push_back(static_cast<int>(random_next(&state) & 1));
    return bits;
}

} // namespace varnel::testing
