// leafsmith's flag keywords: the keyword table, keyword lists such as
// "toc,nohtml,-style", the two keyword listings and number reading.
#pragma once

#include <cstdio>

#include "varnel/records.hpp"

namespace varnel {

struct FlagOption {
    const char* name;        // matched without regard to case
    const char* description; // shown by the listings
    int inverted;            // setting the bit switches the feature off
    int hidden;              // an alias the listings leave out
    int says_enable;         // the listing by value says "enable"/"disable"
    FlagWord flag;
};

inline constexpr int FLAG_OPTION_COUNT = 26;
extern FlagOption flag_options[FLAG_OPTION_COUNT];

// Applies a comma-separated keyword list to *flags; 1 when every keyword was
// known, 0 at the first unknown one (earlier items have taken effect).
int opt_apply_list(const char* list, FlagWord* flags);

enum class TableOrder { BY_KEYWORD, BY_VALUE };

// Sorts the table and writes one line per shown keyword to `stream`.
void opt_show_table(std::FILE* stream, TableOrder order);

// strtol with base 0, saturated to the signed 32-bit range; the bits of the
// result are the flag word.
FlagWord opt_read_number(const char* text);

} // namespace varnel
