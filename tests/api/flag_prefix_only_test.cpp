// VARNEL_PREFIXED_FLAGS_ONLY: the header declares the flags under their
// FLAG_ names alone, so a program may use the short names for its own
// things, even with the namespace brought in by a using-directive.
#define VARNEL_PREFIXED_FLAGS_ONLY
#include <varnel/varnel.hpp>

#include <gtest/gtest.h>

namespace {

// Were varnel::TOC or varnel::STRICT declared, the unqualified names below
// would be ambiguous and this file would not compile.
constexpr int TOC = 7;
constexpr int STRICT = 8;

TEST(FlagNames, PrefixOnlyLeavesTheShortNamesToTheProgram) {
    using namespace varnel;
    EXPECT_EQ(TOC, 7);
    EXPECT_EQ(STRICT, 8);
    EXPECT_EQ(FLAG_TOC, 0x1000u);
    EXPECT_EQ(FLAG_STRICT, 0x10u);
}

} // namespace
