// Reproducible output for the programs: the mangling seed from the
// environment variable SOURCE_DATE_EPOCH (the reproducible-builds
// convention), so that converting the same file under the same value gives
// the same bytes on every run.
#pragma once

#include <cstdint>
#include <optional>

#include "varnel/varnel.hpp"

namespace varnel {

// The value of a SOURCE_DATE_EPOCH text: decimal digits only (no sign, no
// blanks), at most 2^64 - 1.  Anything else is malformed: no value.
std::optional<std::uint64_t> epoch_parse(const char* text);

// The seed the environment asks for.  Unset or empty: none (the library
// seeds from the clock).  Malformed: none either, after one warning on standard error
// naming the program; the conversion still runs.
std::optional<std::uint64_t> epoch_from_environment(const char* program_name);

// Gives the document the environment's seed, if there is one.
void epoch_apply(Document* doc, const std::optional<std::uint64_t>& seed);

} // namespace varnel
