// Table writer: splits a table block's rows into cells on "|", takes each
// column's alignment from the second row and the number of columns from
// the header row, and renders every cell as inline Markdown.

#include "core/core.hpp"
#include "html/html.hpp"
#include "inline/inline.hpp"

namespace varnel {
inline namespace v2 {

namespace {

constexpr const char* cell_attribute(CellAlign code) {
    switch (code) {
    case CELL_ALIGN_CENTER: return " style=\"text-align:center;\"";
    case CELL_ALIGN_LEFT: return " style=\"text-align:left;\"";
    case CELL_ALIGN_RIGHT: return " style=\"text-align:right;\"";
    default: return "";
    }
}

// "</element>\n", written piecewise: cells are many, and formatting each
// tag through inline_printf cost more than most cells' text.
void put_close(const char* element, InlineOutput* out) {
    inline_write("</", 2, out);
    inline_puts(element, out);
    inline_write(">\n", 2, out);
}

// End of the cell starting at `pos`: the next "|" or the line's end, a
// backslash taking the byte after it along.
int cell_end(const SourceLine* line, int pos) {
    while (pos < line->size && line->text[pos] != '|')
        pos += line->text[pos] == '\\' ? 2 : 1;
    return pos < line->size ? pos : line->size;
}

void append_code(ColumnList* columns, CellAlign code) { *array_append(columns) = code; }

void read_alignments(const SourceLine* row, ColumnList* columns) {
    int pos = row->indent;
    while (pos < row->size) {
        const int end = cell_end(row, pos);
        const int first = skip_bytes(SPACE_BYTES, row->text, pos, end);
        const int stop = trim_bytes(SPACE_BYTES, row->text, first, end); // after the last non-blank
        const bool left = first < stop && row->text[first] == ':';
        const bool right = first < stop && row->text[stop - 1] == ':';
        append_code(columns, left && right ? CELL_ALIGN_CENTER
                             : left        ? CELL_ALIGN_LEFT
                             : right       ? CELL_ALIGN_RIGHT
                                           : CELL_ALIGN_NONE);
        pos = end + 1;
    }
}

} // namespace

int html_write_table_row(SourceLine* row, const char* element, const ColumnList* columns, bool body_row,
                         InlineContext* ctx) {
    const int n = columns->count;
    row->size = trim_bytes(SPACE_BYTES, row->text, 0, row->size);
    if (row->size > 0 && row->text[row->size - 1] == '|')
        --row->size;
    inline_puts("<tr>\n", ctx);
    int pos = row->indent;
    int c = 0;
    while (pos < row->size) {
        const int end = body_row && c >= n - 1 ? row->size : cell_end(row, pos);
        inline_putc('<', ctx);
        inline_puts(element, ctx);
        inline_puts(cell_attribute(c < n ? columns->items[c] : CELL_ALIGN_NONE), ctx);
        inline_putc('>', ctx);
        inline_render(row->text + pos, end - pos, 0, ctx, "|");
        put_close(element, ctx);
        pos = end + 1;
        ++c;
    }
    if (body_row) {
        for (; c < n; ++c) {
            inline_putc('<', ctx);
            inline_puts(element, ctx);
            inline_putc('>', ctx);
            put_close(element, ctx);
        }
    }
    inline_puts("</tr>\n", ctx);
    return c;
}

void html_write_table(Block* table, InlineContext* ctx) {
    SourceLine* header = table->lines;
    if (!header)
        return;
    SourceLine* alignment = header->next;
    if (header->indent < header->size && header->text[header->indent] == '|') {
        for (SourceLine* line = header; line; line = line->next)
            ++line->indent;
    }
    ColumnList columns{};
    const struct Release {
        ColumnList* columns;
        ~Release() { array_release(columns); }
    } release{&columns}; // on every way out
    if (alignment)
        read_alignments(alignment, &columns);
    inline_puts("<table>\n", ctx);
    inline_puts("<thead>\n", ctx);
    const int h = html_write_table_row(header, "th", &columns, false, ctx);
    inline_puts("</thead>\n", ctx);
    if (columns.count > h)
        columns.count = h;
    while (columns.count < h)
        append_code(&columns, CELL_ALIGN_NONE);
    inline_puts("<tbody>\n", ctx);
    for (SourceLine* row = alignment ? alignment->next : nullptr; row; row = row->next)
        html_write_table_row(row, "td", &columns, true, ctx);
    inline_puts("</tbody>\n", ctx);
    inline_puts("</table>\n", ctx);
}

} // namespace v2
} // namespace varnel
