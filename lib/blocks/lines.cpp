// Line scanning: the position functions and every test the block builders
// ask of a single line (blank, code, quote, rule, header, list start,
// definition-list terms, reference definition, divquote marker) and the
// table test of a finished paragraph.  Tests only read lines, except that
// the shape scan and the term-run scan cache their answers in the line.
#include <cstring>

#include "blocks/internal.hpp"

namespace varnel {
inline namespace v2 {

namespace {

// Reads the byte as unsigned, so bytes from 0x80 up reach the ch_ tests and comparisons as 128 to
// 255 on every platform, never as negative values.
inline unsigned char byte_at(const SourceLine* line, int i) {
    return static_cast<unsigned char>(line->text[i]);
}

} // namespace

// ---------------------------------------------------------------- positions

int line_skip_blank(const SourceLine* line, int pos) {
    // A negative `pos` counts as 0, and the result is held to `line->size`, so callers may test it
    // against the size even when they start past the end.
    pos = skip_bytes(SPACE_BYTES, line->text, pos < 0 ? 0 : pos, line->size);
    return pos < line->size ? pos : line->size;
}

int line_skip_word(const SourceLine* line, int pos) {
    pos = skip_bytes(NONSPACE_BYTES, line->text, pos < 0 ? 0 : pos, line->size);
    return pos < line->size ? pos : line->size;
}

int line_indent_of(const SourceLine* line) { return line_skip_blank(line, 0); }

// Goes by the cached indent, not the text, so code that changes a line's text must bring indent up
// to date before asking. Null counts as blank.
bool line_is_blank(const SourceLine* line) { return !line || line->indent >= line->size; }

SourceLine* line_skip_empty(SourceLine* line) {
    while (line && line->indent >= line->size)
        line = line->next;
    return line;
}

void line_trim_end(SourceLine* line) {
    line->size = trim_bytes(SPACE_BYTES, line->text, 0, line->size);
    // A line of blanks only shrinks to nothing; pulling indent back with it keeps indent <= size,
    // which the other tests rely on.
    if (line->indent > line->size)
        line->indent = line->size;
}

void line_remove_prefix(SourceLine* line, int n) {
    if (n <= 0 || n > line->size)
        return;
    // Both cached answers were worked out from the old text. Indent is stale as well from here on,
    // and is left to the caller (see line_cut).
    line->flags &= ~(LINE_SHAPE_KNOWN | LINE_NO_TERMS);
    if (line->flags & LINE_TEXT_IN_INPUT) {
        // The input stays as read (its lines may be made again from it):
        // the text starts further on and ends where it ended, terminated
        // unless the line was shortened before (nothing reads past a
        // shortened line's end).
        line->text += n;
        line->size -= n;
        // Capacity shrinks with size because `text` has moved forward: the end of the buffer, text
        // + capacity, stays where it was.
        line->capacity -= n;
        return;
    }
    std::memmove(line->text, line->text + n, static_cast<std::size_t>(line->size - n));
    line->size -= n;
    if (line->size < line->capacity)
        line->text[line->size] = 0;
}

void line_cut(SourceLine* line, int n) {
    if (n > 0 && n <= line->size) {
        const int indent = line->indent;
        line_remove_prefix(line, n);
        // If only blanks went, the first nonblank byte is the same one, n places nearer: indent 6
        // cut by 4 gives 2. With indent 2 cut by 3, a nonblank byte went too, so the new start
        // must be scanned.
        line->indent = indent >= n ? indent - n : line_indent_of(line);
    } else {
        line->indent = line_indent_of(line);
    }
}

// ---------------------------------------------------------------- shape

void line_scan_shape(SourceLine* line) {
    // Set before any of the early returns below, so that every outcome, SHAPE_NONE included, is
    // cached and shape_of does not scan again.
    line->flags |= LINE_SHAPE_KNOWN;
    line->shape = SHAPE_NONE;
    line->shape_count = 0;
    if (line->indent > 3) {
        line->shape = SHAPE_INDENTED;
        return;
    }
    // Most lines begin with a byte no shape is made of: the walk below
    // would count it and stop there.
    if (line->indent < line->size) {
        const unsigned char first = byte_at(line, line->indent);
        if (first != '-' && first != '=' && first != '_' && first != '*' && !ch_space(first)) {
            line->shape_count = 1;
            return;
        }
    }
    // Trailing blanks must go first: otherwise "--- " would count as having a gap, become
    // SHAPE_RULE instead of SHAPE_DASHES, and no longer underline a header.
    const int end = trim_bytes(SPACE_BYTES, line->text, line->indent, line->size);
    bool dash = false, equals = false, under = false, star = false, space = false;
    for (int i = line->indent; i < end; ++i) {
        unsigned char c = byte_at(line, i);
        // Counts marks, not gaps, so "* * *" gives 3. The count stops at SHAPE_COUNT_MAX rather
        // than overflow on a long line.
        if (c != ' ' && line->shape_count < SHAPE_COUNT_MAX)
            ++line->shape_count;
        switch (c) {
        case '-': dash = true; break;
        case '=': equals = true; break;
        case '_': under = true; break;
        case '*': star = true; break;
        case ' ': space = true; break;
        default: return; // SHAPE_NONE
        }
    }
    // Mixed marks such as "-*-" make no shape.
    if (int(dash) + int(equals) + int(under) + int(star) > 1)
        return;
    // With gaps, '-' makes a plain rule that cannot underline a header, and "= = =" makes no shape
    // at all.
    if (space) {
        if (under || star || dash)
            line->shape = SHAPE_RULE;
        return;
    }
    // Unbroken dashes and equals signs keep shapes of their own because they have two uses:
    // line_is_rule and line_next_is_underline both accept them.
    if (star || under)
        line->shape = SHAPE_RULE;
    else if (dash)
        line->shape = SHAPE_DASHES;
    else if (equals)
        line->shape = SHAPE_EQUALS;
}

namespace {

LineShape shape_of(SourceLine* line) {
    if (!(line->flags & LINE_SHAPE_KNOWN))
        line_scan_shape(line);
    return line->shape;
}

} // namespace

// ---------------------------------------------------------------- simple tests

bool line_is_rule(SourceLine* line) {
    if (!line)
        return false;
    LineShape s = shape_of(line);
    // The minimum of three applies to rules only: "--" is no rule but still underlines the line
    // before it.
    return (s == SHAPE_RULE || s == SHAPE_DASHES || s == SHAPE_EQUALS) && line->shape_count >= 3;
}

// A line of four or more blanks passes too, so a caller that cares must test for blank lines
// first.
bool line_is_code(const SourceLine* line) { return line && line->indent > 3; }

bool line_is_quote(const SourceLine* line) {
    return line && line->indent <= 3 && line->indent < line->size && byte_at(line, line->indent) == '>';
}

// Looks only at the following line, never at `line` itself. A single '-' or '=' is enough, but not
// when indented more than 3, since its shape is then SHAPE_INDENTED. `style` is written only on
// success.
bool line_next_is_underline(SourceLine* line, HeaderStyle* style) {
    if (!line || !line->next)
        return false;
    LineShape s = shape_of(line->next);
    if (s != SHAPE_DASHES && s != SHAPE_EQUALS)
        return false;
    if (style)
        *style = HEADER_UNDERLINE;
    return true;
}

bool line_is_header(SourceLine* line, HeaderStyle* style) {
    if (!line)
        return false;
    // The hash form is tried first and so wins when an underline follows as well. A lone "#" is
    // too short and can only be a header through the next line.
    if (line->indent == 0 && line->size >= 2 && byte_at(line, 0) == '#') {
        if (style)
            *style = HEADER_HASH;
        return true;
    }
    return line_next_is_underline(line, style);
}

// ---------------------------------------------------------------- fences

bool line_opens_fence(const SourceLine* line, FlagWord flags, Fence* fence, int from) {
    if (!(flags & FENCED_CODE) || !line)
        return false;
    // Blanks are counted from `from`, not from the line's cached indent, so a fence can be
    // recognised partway into a line.
    const int at = line_skip_blank(line, from);
    if (at - from > 3 || at >= line->size)
        return false;
    const unsigned char mark = byte_at(line, at);
    if (mark != '`' && mark != '~')
        return false;
    const int end = skip_byte(line->text, at, line->size, mark);
    if (end - at < 3)
        return false;
    // Without this, a line of inline code such as "```a```" would open a block. Tildes have no
    // such limit.
    if (mark == '`' && std::memchr(line->text + end, '`', static_cast<std::size_t>(line->size - end)))
        return false;
    // For "  ```cpp" with `from` 0: indent 2, length 3, and info from 5 to 8.
    if (fence) {
        fence->indent = at - from;
        fence->length = end - at;
        fence->mark = mark;
        fence->info = line_skip_blank(line, end);
        fence->info_end = trim_bytes(SPACE_BYTES, line->text, fence->info, line->size);
    }
    return true;
}

bool line_closes_fence(const SourceLine* line, const Fence& fence, int max_indent) {
    const int at = line->indent;
    if (at > max_indent || at >= line->size)
        return false;
    const int end = skip_byte(line->text, at, line->size, fence.mark);
    return end - at >= fence.length && line_skip_blank(line, end) == line->size;
}

// ---------------------------------------------------------------- paragraphs

bool line_ends_paragraph(SourceLine* line) {
    // Null is tested first because line_is_blank takes it as blank, while here a missing line ends
    // nothing. The header test also looks ahead, so a text line followed by an underline counts.
    return line && (line_is_blank(line) || line_is_rule(line) || line_is_header(line, nullptr));
}

bool line_stops_paragraph(SourceLine* line, bool top_level, FlagWord flags) {
    if (!line)
        return false;
    if (line_ends_paragraph(line) || line_is_quote(line) ||
        ((flags & FENCED_CODE) && line_opens_fence(line, flags, nullptr)))
        return true;
    // At top level a list start does not interrupt a paragraph; in nested text it does. The clip
    // and kind found below are thrown away.
    if (top_level)
        return false;
    int clip = 0;
    BlockKind kind = BLOCK_NONE;
    return line_list_start(line, flags, &clip, &kind) != START_NONE;
}

// ---------------------------------------------------------------- lists

namespace {

bool is_term_line(const SourceLine* line) {
    // Needs a next line, since the definition must come after the term, and at least one byte
    // between the two '=' signs.
    return line->next && line->size > 2 && line->indent == 0 && byte_at(line, 0) == '=' &&
           byte_at(line, line->size - 1) == '=';
}

// Limits how many leading bytes a list item's first line loses to 4, so wider gaps after the
// marker stay in the text.
int capped(int clip) { return clip < 4 ? clip : 4; }

} // namespace

// Returns the last term of the run when a line indented more than 3 follows it, else null. For
// "=a=", "=b=", "    text" the answer is the "=b=" line, whether asked from the first term or the
// second.
SourceLine* line_deflist_terms(SourceLine* line) {
    // Iterative over the run; a run found without a definition is marked so
    // that asking again from any of its lines answers at once.
    SourceLine* cur = line;
    while (cur && !(cur->flags & LINE_NO_TERMS) && is_term_line(cur)) {
        if (cur->next->indent > 3)
            return cur;
        cur = cur->next;
    }
    // `cur` itself is left unmarked: it is null, not a term line, or marked already.
    for (SourceLine* l = line; l && l != cur; l = l->next)
        l->flags |= LINE_NO_TERMS;
    return nullptr;
}

ListStart line_list_start(SourceLine* line, FlagWord flags, int* clip, BlockKind* kind) {
    // Must come first: it keeps "- - -" a rule rather than a bullet, and by ruling out blank lines
    // it guarantees a byte at indent for the reads below.
    if (!line || line_ends_paragraph(line))
        return START_NONE;
    // `kind` is not set on this way out; only START_LIST fills it.
    if (!(flags & (NO_DLIST | STRICT)) && line_deflist_terms(line)) {
        *clip = 4;
        return START_DEFLIST;
    }
    const int at = line->indent;
    const unsigned char first = byte_at(line, at);
    // A blank must follow the mark, so "-5. x" goes on to the number test. Clip is counted from
    // the line's start, indent included: "- x" gives 2 and "  - x" gives 4.
    if ((first == '*' || first == '-' || first == '+') && at + 1 < line->size &&
        ch_space(byte_at(line, at + 1))) {
        *clip = capped(line_skip_blank(line, at + 1));
        *kind = BLOCK_BULLET_LIST;
        return START_LIST;
    }
    // The first word must end in '.': either a letter and the '.', or an
    // unsigned decimal number as the standard library reads one (optional
    // sign, digits) running up to the '.'.  Checked from the front so that a
    // long first word costs nothing.
    auto word_ends_after = [line](int dot) {
        return dot < line->size && byte_at(line, dot) == '.' &&
               (dot + 1 == line->size || ch_space(byte_at(line, dot + 1)));
    };
    if (!(flags & (NO_ALPHALIST | STRICT)) && ch_alpha(first) && word_ends_after(at + 1)) {
        *clip = capped(line_skip_blank(line, at + 2));
        *kind = BLOCK_ALPHA_LIST;
        return START_LIST;
    }
    int p = at;
    if (first == '+' || first == '-')
        ++p;
    const int digits = p;
    p = skip_bytes(DIGIT_BYTES, line->text, p, line->size);
    // At least one digit is required, so ".", "+." and "-." start nothing. "1. x" gives clip 3;
    // "12. x" gives 4.
    if (p > digits && word_ends_after(p)) {
        *clip = capped(line_skip_blank(line, p + 1));
        *kind = BLOCK_NUMBER_LIST;
        return START_LIST;
    }
    return START_NONE;
}

// ---------------------------------------------------------------- definitions, markers

bool line_is_refdef(const SourceLine* line) {
    if (!line || line->indent > 3 || line->indent >= line->size || byte_at(line, line->indent) != '[')
        return false;
    for (int i = line->indent + 1; i < line->size; ++i) {
        unsigned char c = byte_at(line, i);
        if (c == '[')
            return false;
        // The first ']' decides: "[a]: x" passes, while "[a] [b]: x" fails without looking
        // further.
        if (c == ']')
            return i + 1 < line->size && byte_at(line, i + 1) == ':';
    }
    return false;
}

namespace {

// `word` must be in lower case, as only `text` is folded.
bool prefix_matches(const char* text, const char* word) {
    for (; *word; ++text, ++word)
        if (ch_tolower(static_cast<unsigned char>(*text)) != *word)
            return false;
    return true;
}

bool name_byte(unsigned char c) { return ch_alnum(c) || c == '-' || c == '_'; }

} // namespace

int label_prefix_length(const char* text) {
    if (!text)
        return 0;
    if (prefix_matches(text, "id:"))
        return 3;
    if (prefix_matches(text, "class:"))
        return 6;
    return 0;
}

bool line_is_divquote_marker(const SourceLine* line, int start, FlagWord flags) {
    if (!line || (flags & (NO_DIVQUOTE | STRICT)))
        return false;
    const int p = line_skip_blank(line, start);
    const int last = line->size - 1;
    // The closing '%' must be the line's very last byte, so trailing blanks make this fail. The
    // length test keeps a lone '%' from serving as both ends.
    if (last - p + 1 < 2 || byte_at(line, p) != '%' || byte_at(line, last) != '%')
        return false;
    // The prefix comparison stops at the first mismatch, at the latest at
    // the closing '%', so it never reads past the line.
    const int name = p + 1 + label_prefix_length(line->text + p + 1);
    // Rejects an empty name, as in "%%" or "%id:%". In "%id:foo%" `name` is 4 and `last` is 7, so
    // bytes 4 to 6 are checked below.
    if (name >= last)
        return false;
    unsigned char c = byte_at(line, name);
    if (!(ch_alpha(c) || c == '-' || c == '_'))
        return false;
    for (int i = name; i < last; ++i)
        if (!name_byte(byte_at(line, i)))
            return false;
    return true;
}

// ---------------------------------------------------------------- tables

bool lines_form_table(FlagWord flags, SourceLine* first) {
    if ((flags & (NO_TABLES | STRICT)) || !first)
        return false;
    int count = 0;
    for (const SourceLine* l = first; l; l = l->next) {
        if (!(l->flags & LINE_HAS_PIPE))
            return false;
        ++count;
    }
    // A table needs a heading row, the alignment row and at least one more; this also guarantees
    // that `first->next` exists below.
    if (count < 3)
        return false;
    const int lead = first->indent;
    if (lead < first->size && byte_at(first, lead) == '|') {
        for (const SourceLine* l = first; l; l = l->next) {
            // A line may start left of the first line's pipe but not right of it: with lead 2,
            // indent 1 looks at byte 1, while indent 4 finds a blank at byte 2 and fails.
            int at = l->indent < lead ? l->indent : lead;
            if (at >= l->size || byte_at(l, at) != '|')
                return false;
        }
    }
    // The second line holds only the alignment row's bytes.
    static constexpr ByteClass ALIGNMENT_BYTES =
        byte_class([](int c) { return ch_space(c) || c == '-' || c == ':' || c == '|'; });
    const SourceLine* second = first->next;
    return skip_bytes(ALIGNMENT_BYTES, second->text, second->indent, second->size) == second->size;
}

} // namespace v2
} // namespace varnel
