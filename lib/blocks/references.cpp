// Link reference and footnote definitions: parsing a definition line (and
// its title line) into the document's reference table, sorting the table in
// the reference order (core), and the title delimiters.
#include <cstdlib>

#include "blocks/internal.hpp"

namespace varnel {
inline namespace v2 {

namespace {

// A link may be a whole picture inline (a data: URL of many kilobytes): its
// end is looked for many bytes per step.
constexpr ByteStops SPACE_STOPS = make_byte_stops(SPACE_BYTES);
static_assert(SPACE_STOPS.exact);

int skip_link(const SourceLine* line, int p) {
    return first_stop(SPACE_STOPS, reinterpret_cast<const unsigned char*>(line->text), p, line->size);
}

void copy_terminated(TextBuffer* buffer, const char* bytes, int n) {
    buf_write(buffer, bytes, n);
    buf_terminate(buffer);
}

// Reads "%d" the way the standard library's formatted scan does: leading
// whitespace, an optional sign, at least one digit.  Returns the index
// after the number, or -1 when there is none.
int scan_int(const SourceLine* line, int p, int* value) {
    p = skip_bytes(SPACE_BYTES, line->text, p, line->size);
    bool negative = false;
    if (p < line->size && (line->text[p] == '+' || line->text[p] == '-'))
        negative = line->text[p++] == '-';
    const int digits = p;
    const int v = read_decimal(line->text, &p, line->size); // out of range: saturated
    if (p == digits)
        return -1;
    *value = negative ? -v : v;
    return p;
}

// The size suffix "=WIDTHxHEIGHT"; p is at the '='.
void scan_size(const SourceLine* line, int p, Reference* ref) {
    p = scan_int(line, p + 1, &ref->width);
    if (p < 0 || p >= line->size || line->text[p] != 'x')
        return;
    scan_int(line, p + 1, &ref->height);
}

} // namespace

int ref_title_close(int byte) {
    switch (byte) {
    case '"': return '"';
    case '\'': return '\'';
    case '(': return ')';
    default: return 0;
    }
}

// The definition's lines are freed only once every copy from them is made:
// should one fail, they are still where the caller holds them.
SourceLine* ref_parse_definition(SourceLine* line, FlagWord flags, ReferenceTable* table) {
    SourceLine* const first = line;
    SourceLine* after = line->next;
    Reference* ref = array_append(table);

    int close = line->indent + 1;
    while (close < line->size && line->text[close] != ']')
        ++close;
    copy_terminated(&ref->tag, line->text + line->indent + 1, close - line->indent - 1);

    int p = line_skip_blank(line, close + 2);
    if ((flags & FOOTNOTE) && ref->tag.size > 0 && ref->tag.text[0] == '^') {
        // No link at all (not even an empty one): a reference to the
        // footnote passes the safe-link test.
        copy_terminated(&ref->title, line->text + p, line->size - p);
        line_free(line);
        return after;
    }

    const int end = skip_link(line, p);
    copy_terminated(&ref->link, line->text + p, end - p);
    p = line_skip_blank(line, end);
    if (p < line->size && line->text[p] == '=') {
        scan_size(line, p, ref);
        p = line_skip_blank(line, line_skip_word(line, p));
    }

    if (p >= line->size && after && after->indent != 0 && after->indent < after->size &&
        ref_title_close(static_cast<unsigned char>(after->text[after->indent]))) {
        line = after; // the title's line
        after = line->next;
        p = line->indent;
    }

    const int closer = p < line->size ? ref_title_close(static_cast<unsigned char>(line->text[p])) : 0;
    if (closer) {
        int n = line->size - p - 1;
        const char* title = line->text + p + 1;
        while (n > 0 && static_cast<unsigned char>(title[n - 1]) != closer)
            --n;
        if (n > 0)
            --n; // the closing byte itself
        copy_terminated(&ref->title, title, n);
    }
    if (line != first)
        line_free(first);
    line_free(line);
    return after;
}

void ref_table_sort(ReferenceTable* table) {
    if (!table || table->count < 2)
        return;
    std::qsort(table->items, static_cast<std::size_t>(table->count), sizeof(Reference),
               [](const void* a, const void* b) {
                   return ref_compare(&static_cast<const Reference*>(a)->tag,
                                      &static_cast<const Reference*>(b)->tag);
               });
}

} // namespace v2
} // namespace varnel
