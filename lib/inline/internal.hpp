// Shared between the files of the inline renderer only: the constructs the
// scanner hands over to, and the helpers they share.  Other modules use
// inline.hpp.
#pragma once

#include <array>
#include <string_view>

#include "core/core.hpp"
#include "inline/inline.hpp"

namespace varnel {
inline namespace v2 {

// True when the n bytes of text begin with `prefix` (`length` lower-case
// bytes), letter case ignored.
inline bool inline_starts_nocase(const char* text, int n, const char* prefix, int length) {
    if (n < length)
        return false;
    for (int i = 0; i < length; ++i)
        if (ch_tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// Whether inline_scan writes every byte of the text unchanged (no byte of
// it starts anything), bare links aside.
bool inline_all_plain(const char* text, int n);

// Token queue.
// A run of n delimiters `ch` at the end of the output written so far.
void inline_push_run(InlineOutput* written, char ch, int n);

// Bracket matching, cursor just after `open`: content length or -1.
int inline_balanced(InlineContext* ctx, int open, int close);

// Links, images, footnote references, pseudo-protocols.
bool inline_link(InlineContext* ctx, bool is_image);
bool inline_has_protocol(const char* text, int n);
void inline_put_url(const char* text, int n, InlineContext* ctx, bool spaces_allowed);
// Copies bytes unchanged, except that a LINE_BREAK_MARK becomes the two spaces it replaced.
void inline_write_raw(const char* text, int n, InlineContext* ctx);

// A row of the link-kind table (images, plain links, pseudo-protocols).
struct LinkKind;
const LinkKind* inline_plain_link_kind();
void inline_link_open(InlineContext* ctx, const LinkKind* kind, const char* target, int size);

// Code spans and strikethrough.
using SpanWriter = void (*)(InlineContext* ctx, int n);
// `opening` receives the length of the opening run, whether the span is
// taken or not.
bool inline_span(InlineContext* ctx, int ch, int minimum_run, bool space_allowed, SpanWriter writer,
                 int* opening);
void inline_write_code(InlineContext* ctx, int n);
void inline_write_del(InlineContext* ctx, int n);
// Span search: the run of `ch` from inline_peek(ctx, offset) on, and the
// closing run for an opening run of `length` (content length, or -1).
int inline_run_length(InlineContext* ctx, int offset, int ch);
int inline_find_closer(InlineContext* ctx, int ch, int length, int* size_found);

// Raw tags, comments and autolinks.
bool inline_angle(InlineContext* ctx);
bool inline_bare_link(InlineContext* ctx);
bool inline_is_email(const char* text, int n);
void inline_put_mangled(const char* text, int n, InlineContext* ctx);

// The characters inline_smarty may act on; it leaves every other one alone.
constexpr bool inline_smarty_trigger(int ch) {
    switch (ch) {
    case '\'':
    case '-':
    case '.':
    case '(':
    case '3':
    case '1':
    case '&':
    case '"':
    case '`': return true;
    default: return false;
    }
}

// For each byte, the bytes (lower case, 0 ends the list) that may follow
// it where a substitution row starting with it matches, each with the byte
// that all such rows need after that one (0 when they differ or one of them
// ends there); a trigger followed by neither is left alone by the rows.
struct SmartyFollowers {
    unsigned char second[8];
    unsigned char third[8];
};
extern const std::array<SmartyFollowers, 256> inline_smarty_followers;

// Typographic substitutions; quote_state is the scanner's local word.
bool inline_smarty(int ch, int* quote_state, InlineContext* ctx);
bool inline_smarty_match(const InlineContext* ctx, std::string_view pattern);

// Child renderings nest at most this deep; from there on a piece comes out
// as escaped plain text (attribute-text mode), so no input can exhaust the
// stack.
inline constexpr int INLINE_MAX_DEPTH = 256;

// Private look-ahead memory (see memo.cpp); freed with the context.
void inline_memo_free(InlineContext* ctx);
// Forgets what the memory proved about the previous text.  inline_scan
// calls it when it starts, because a new text may sit in the same buffer
// with the same size as the last one.
void inline_memo_reset(InlineContext* ctx);

} // namespace v2
} // namespace varnel
