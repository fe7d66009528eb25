// Flag keywords: the keyword table, keyword lists such as
// "toc,nohtml,-style", the two keyword listings and number reading.  Every
// program and binding that takes keywords goes through these, so a list
// means the same everywhere.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "services/services.hpp"

namespace varnel {
inline namespace v2 {

// The columns are name, description, inverted, hidden, says_enable and flag. An inverted row names
// a feature whose bit turns it off, so "image" clears NO_IMAGE and "-image" sets it. A hidden row
// is a second keyword for a bit that a visible row already lists: it works in lists but is not
// printed.
const FlagOption flag_options[FLAG_OPTION_COUNT] = {
    {"tabstop", "default (4-space) tabstops", 0, 0, 1, TABSTOP},
    {"image", "images", 1, 0, 1, NO_IMAGE},
    {"links", "links", 1, 0, 1, NO_LINKS},
    {"relax", "emphasis inside words", 1, 1, 1, STRICT},
    {"strict", "emphasis inside words", 0, 0, 1, STRICT},
    {"tables", "tables", 1, 0, 1, NO_TABLES},
    {"header", "pandoc-style headers", 1, 0, 1, NO_HEADER},
    {"html", "raw html", 1, 0, 1, NO_HTML},
    {"ext", "extended protocols", 1, 0, 1, NO_EXT},
    {"cdata", "generate cdata", 0, 0, 0, CDATA},
    {"smarty", "smartypants", 1, 0, 1, NO_PANTS},
    {"pants", "smartypants", 1, 1, 1, NO_PANTS},
    {"toc", "tables of contents", 0, 0, 1, TOC},
    {"autolink", "autolinking", 0, 0, 1, AUTOLINK},
    {"safelink", "safe links", 0, 0, 1, SAFELINK},
    {"strikethrough", "strikethrough", 1, 0, 1, NO_STRIKETHROUGH},
    {"del", "strikethrough", 1, 1, 1, NO_STRIKETHROUGH},
    {"superscript", "superscript", 1, 0, 1, NO_SUPERSCRIPT},
    {"emphasis", "emphasis inside words", 0, 0, 1, NO_RELAXED},
    {"divquote", ">%class% blockquotes", 1, 0, 1, NO_DIVQUOTE},
    {"alphalist", "alpha lists", 1, 0, 1, NO_ALPHALIST},
    {"definitionlist", "definition lists", 1, 0, 1, NO_DLIST},
    {"1.0", "markdown 1.0 compatibility", 0, 0, 1, VNL_1_COMPAT},
    {"footnotes", "markdown extra footnotes", 0, 0, 1, FOOTNOTE},
    {"footnote", "markdown extra footnotes", 0, 1, 1, FOOTNOTE},
    {"style", "extract style blocks", 1, 0, 1, NO_STYLE},
    {"fencedcode", "fenced code blocks", 0, 0, 1, FENCED_CODE},
    {"frontmatter", "front matter", 0, 0, 1, FRONT_MATTER},
};

namespace {

// ASCII case folding whatever the locale: keywords are plain ASCII.
int fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool same_keyword(std::string_view a, std::string_view b) {
    // Equal sizes are what make b[i] valid in the loop, and they stop "footnote" from matching
    // "footnotes".
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// An empty word, left over from an item such as "+" or "no", matches no row and gives null like
// any unknown keyword.
const FlagOption* find_keyword(std::string_view word) {
    for (const FlagOption& row : flag_options) {
        if (same_keyword(word, row.name))
            return &row;
    }
    return nullptr;
}

} // namespace

// Returns 1 when every item was known and 0 at the first unknown one, with the earlier items
// already applied; a caller that wants all or nothing should pass a copy. For "toc,nohtml,-style"
// the bits TOC, NO_HTML and NO_STYLE are set.
int opt_apply_list(const char* list, FlagWord* flags) {
    if (!flags)
        return 0;
    std::string_view rest(list ? list : "");
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        // The last item has no comma, and npos + 1 wraps to 0, which would give the same rest
        // again and loop forever.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        // Doubled, leading and trailing commas are allowed: "toc,,html," holds two items.
        if (item.empty())
            continue;
        bool on = true;
        if (item.front() == '+') {
            item.remove_prefix(1);
        } else if (item.front() == '-') {
            on = false;
            item.remove_prefix(1);
        } else if (item.size() >= 2 && fold(static_cast<unsigned char>(item[0])) == 'n' &&
                   fold(static_cast<unsigned char>(item[1])) == 'o') {
            // Only one prefix is taken, so "-nohtml" looks up "nohtml" and fails. Without a sign,
            // "no" is cut off before the lookup, so a new keyword must not begin with "no".
            on = false;
            item.remove_prefix(2);
        }
        // Blanks are not trimmed, so "toc, html" fails at " html".
        const FlagOption* row = find_keyword(item);
        if (!row)
            return 0;
        // From here on means the bit, not the feature: "nohtml" arrives as false, turns true and
        // sets NO_HTML.
        if (row->inverted)
            on = !on;
        if (on)
            *flags |= row->flag;
        else
            *flags &= ~row->flag;
    }
    return 1;
}

int opt_show_table(std::FILE* stream, TableOrder order) {
    if (!stream)
        return -1;
    // The listing sorts a copy: the table itself is shared by every thread.
    std::array<FlagOption, FLAG_OPTION_COUNT> rows;
    std::copy(std::begin(flag_options), std::end(flag_options), rows.begin());
    if (order == TableOrder::BY_KEYWORD) {
        // Keywords are distinct, so an unstable sort is enough; strcmp puts "1.0" ahead of the
        // letters.
        std::sort(rows.begin(), rows.end(),
                  [](const FlagOption& a, const FlagOption& b) { return std::strcmp(a.name, b.name) < 0; });
    } else {
        // Rows sharing a bit keep their table order; of those only one is shown.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const FlagOption& a, const FlagOption& b) { return a.flag < b.flag; });
    }
    for (const FlagOption& row : rows) {
        if (row.hidden)
            continue;
        if (order == TableOrder::BY_KEYWORD) {
            std::fprintf(stream, "%16s : %s\n", row.name, row.description);
        } else {
            std::fprintf(stream, "%08lx : ", static_cast<unsigned long>(row.flag));
            // The wording tells what setting the bit does, so an inverted row reads "disable
            // images". A row without says_enable prints its description alone, as in "generate
            // cdata".
            if (row.says_enable)
                std::fputs(row.inverted ? "disable " : "enable ", stream);
            std::fprintf(stream, "%s\n", row.description);
        }
    }
    return stream_status(stream, false);
}

FlagWord opt_read_number(const char* text) {
    if (!text)
        return 0;
    // Base 0 accepts "16", "0x10" and "020" for the same value; text with no leading number gives
    // 0.
    long value = std::strtol(text, nullptr, 0);
    // Clamping gives the same answer whether long has 32 or 64 bits: "0xffffffff" becomes
    // 0x7fffffff on both. A negative number keeps its bit pattern, so "-1" sets all of the low 32
    // bits.
    value = std::clamp<long>(value, INT32_MIN, INT32_MAX);
    return static_cast<FlagWord>(static_cast<std::int32_t>(value));
}

} // namespace v2
} // namespace varnel
