// Flag listing: the 23 public bits of a flag word, by feature name, marked
// on or off, as one plain line or as a two-column HTML table.
#include <cstdio>

#include "services/services.hpp"

namespace varnel {
inline namespace v2 {
namespace {

struct FlagName {
    FlagWord bit;
    const char* name; // a leading '!' marks a bit that switches its feature off
};

constexpr FlagName FLAG_NAMES[] = {
    {NO_LINKS, "!LINKS"},
    {NO_IMAGE, "!IMAGE"},
    {NO_PANTS, "!PANTS"},
    {NO_HTML, "!HTML"},
    {STRICT, "STRICT"},
    {TAGTEXT, "TAGTEXT"},
    {NO_EXT, "!EXT"},
    {CDATA, "CDATA"},
    {NO_SUPERSCRIPT, "!SUPERSCRIPT"},
    {NO_RELAXED, "!RELAXED"},
    {NO_TABLES, "!TABLES"},
    {NO_STRIKETHROUGH, "!STRIKETHROUGH"},
    {TOC, "TOC"},
    {VNL_1_COMPAT, "VNL_1_COMPAT"},
    {AUTOLINK, "AUTOLINK"},
    {SAFELINK, "SAFELINK"},
    {NO_HEADER, "!HEADER"},
    {TABSTOP, "TABSTOP"},
    {NO_DIVQUOTE, "!DIVQUOTE"},
    {NO_ALPHALIST, "!ALPHALIST"},
    {NO_DLIST, "!DLIST"},
    {FOOTNOTE, "FOOTNOTE"},
    {NO_STYLE, "!STYLE"},
};

// The name as shown, and whether its feature is on under `flags`.
const char* shown_name(const FlagName& row, FlagWord flags, bool* on) {
    bool set = (flags & row.bit) != 0;
    if (row.name[0] == '!') {
        *on = !set;
        return row.name + 1;
    }
    *on = set;
    return row.name;
}

} // namespace

int flags_write_list(std::FILE* stream, FlagWord flags, int html_form) {
    if (!stream)
        return -1;
    if (!html_form) {
        for (const FlagName& row : FLAG_NAMES) {
            bool on;
            const char* name = shown_name(row, flags, &on);
            std::fprintf(stream, " %s%s", on ? "" : "!", name);
        }
        return stream_status(stream, false);
    }
    std::fputs("<table class=\"vnl_flags_are\">\n", stream);
    bool row_open = false;
    for (const FlagName& row : FLAG_NAMES) {
        bool on;
        const char* name = shown_name(row, flags, &on);
        if (!row_open)
            std::fputs(" <tr>", stream);
        std::fprintf(stream, on ? "<td>%s</td>" : "<td><s>%s</s></td>", name);
        if (row_open)
            std::fputs("</tr>\n", stream);
        row_open = !row_open;
    }
    if (row_open)
        std::fputs("</tr>\n", stream);
    std::fputs("</table>\n", stream);
    return stream_status(stream, false);
}

int flags_write_context(std::FILE* stream, const InlineContext* ctx, int html_form) {
    return ctx ? flags_write_list(stream, ctx->flags, html_form) : -1;
}

} // namespace v2
} // namespace varnel
