// Fuzz target: the library's keyword-list parser and number reader.  The
// input is the text of a -f value (up to its first zero byte).  Each call
// is compared with a small independent model of the list syntax: split at
// commas, skip empty items, one "+", "-" or "no" prefix, a case-blind
// whole-keyword lookup, inverted rows flip the sense, stop at the first
// unknown keyword.  Number reading is compared with saturated strtol.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "varnel/varnel.hpp"

namespace {

using namespace varnel;

// With `inverted` set, the bit switches the named feature off, so turning the keyword on clears
// `flag`: "html" on clears NO_HTML.
struct Row {
    const char* name;
    bool inverted;
    FlagWord flag;
};

// Keywords may share a bit, even with opposite senses: "relax" on clears STRICT, "strict" on sets
// it. No name here starts with "no", so stripping that prefix in model_apply cannot eat into a
// keyword.
constexpr Row rows[] = {
    {"tabstop", false, TABSTOP},
    {"image", true, NO_IMAGE},
    {"links", true, NO_LINKS},
    {"relax", true, STRICT},
    {"strict", false, STRICT},
    {"tables", true, NO_TABLES},
    {"header", true, NO_HEADER},
    {"html", true, NO_HTML},
    {"ext", true, NO_EXT},
    {"cdata", false, CDATA},
    {"smarty", true, NO_PANTS},
    {"pants", true, NO_PANTS},
    {"toc", false, TOC},
    {"autolink", false, AUTOLINK},
    {"safelink", false, SAFELINK},
    {"strikethrough", true, NO_STRIKETHROUGH},
    {"del", true, NO_STRIKETHROUGH},
    {"superscript", true, NO_SUPERSCRIPT},
    {"emphasis", false, NO_RELAXED},
    {"divquote", true, NO_DIVQUOTE},
    {"alphalist", true, NO_ALPHALIST},
    {"definitionlist", true, NO_DLIST},
    {"1.0", false, VNL_1_COMPAT},
    {"footnotes", false, FOOTNOTE},
    {"footnote", false, FOOTNOTE},
    {"style", true, NO_STYLE},
    {"fencedcode", false, FENCED_CODE},
    {"frontmatter", false, FRONT_MATTER},
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_blind(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Returns 1 when every item is known, else 0 with the earlier items' changes kept in `*flags`. For
// "toc,nohtml", "toc" sets TOC; "nohtml" starts as off, the inverted row flips that to on, and
// NO_HTML is set.
int model_apply(std::string_view list, FlagWord* flags) {
    std::size_t start = 0;
    // `start` equals the size for an empty list or after a trailing comma; that yields one empty
    // item, which is skipped. After the last item `start` is size + 1, which ends the loop.
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string_view::npos)
            end = list.size();
        std::string_view item = list.substr(start, end - start);
        start = end + 1;
        if (item.empty())
            continue;
        bool on = true;
        // Only one prefix is removed, so "-nohtml" looks up "nohtml" and fails. A bare "+", "-" or
        // "no" leaves an empty name, which matches no row and also gives 0.
        if (item[0] == '+') {
            item.remove_prefix(1);
        } else if (item[0] == '-') {
            on = false;
            item.remove_prefix(1);
        } else if (item.size() >= 2 && lower(item[0]) == 'n' && lower(item[1]) == 'o') {
            on = false;
            item.remove_prefix(2);
        }
        const Row* found = nullptr;
        for (const Row& row : rows)
            if (equal_blind(item, row.name)) {
                found = &row;
                break;
            }
        if (!found)
            return 0;
        if (found->inverted)
            on = !on;
        *flags = on ? (*flags | found->flag) : (*flags & ~found->flag);
    }
    return 1;
}

// Clamping matters where long is wider than 32 bits: "4294967295" becomes 0x7FFFFFFF, while "-1"
// becomes 0xFFFFFFFF.
FlagWord model_number(const char* text) {
    long value = std::strtol(text, nullptr, 0);
    if (value > INT32_MAX)
        value = INT32_MAX;
    if (value < INT32_MIN)
        value = INT32_MIN;
    return static_cast<FlagWord>(static_cast<std::int32_t>(value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // The model reads the whole string but the library stops at a zero byte, so both must get the
    // same text.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

    // Differing start words show bits wrongly set as well as bits wrongly cleared.
    const FlagWord starts[] = {
        0, 0xFFFFFFFFu, 0x00555555u,
        size >= 4 ? static_cast<FlagWord>(data[0]) << 24 | static_cast<FlagWord>(data[1]) << 16 |
                        static_cast<FlagWord>(data[2]) << 8 | static_cast<FlagWord>(data[3])
                  : 7u};
    for (FlagWord start : starts) {
        FlagWord got = start;
        FlagWord want = start;
        int got_result = opt_apply_list(text.c_str(), &got);
        int want_result = model_apply(text, &want);
        // The words must agree even when both calls return 0, which checks the partial effect of a
        // failed list.
        if (got != want || got_result != want_result)
            __builtin_trap();
    }
    if (opt_read_number(text.c_str()) != model_number(text.c_str()))
        __builtin_trap();
    return 0;
}
