// The look-ahead memory of one context: the forward searches of the link,
// span, tag and autolink parsers, answered from what earlier searches over
// the same text already proved.  Every search here gives exactly the answer
// of a plain scan; only the time differs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "inline/internal.hpp"

namespace varnel {
inline namespace v2 {

// Texts shorter than this are searched directly (their scans are cheap).
inline constexpr int MEMO_MIN_SIZE = 256;

// A context's memo_mode, inherited by its children: tests force either
// path on a context to compare the two.
enum MemoMode : std::uint8_t {
    MEMO_BY_SIZE = 0, // texts of MEMO_MIN_SIZE bytes and more
    MEMO_ALWAYS = 1,
    MEMO_NEVER = 2,
};

// The shortest text the context remembers searches for.
inline int memo_min_size(const InlineContext* ctx) {
    switch (ctx->memo_mode) {
    case MEMO_ALWAYS: return 0;
    case MEMO_NEVER: return 0x7fffffff;
    default: return MEMO_MIN_SIZE;
    }
}

// The forward searches: each finds the first position k >= q at which a
// condition that depends only on the text holds.
enum MemoSlot : int {
    SLOT_ANGLE_STOP,   // ">" or white space ending the text after "<" (backslash takes the next byte)
    SLOT_NOT_TAG_CHAR, // a byte other than "/" or an ASCII letter or digit
    SLOT_GREATER,      // ">"
    SLOT_TARGET_LINK,  // end of a link target
    SLOT_TARGET_IMAGE, // end of an image target
    SLOT_ANGLE_TARGET, // ">" closing a target in angle brackets
    SLOT_TITLE_DOUBLE, // double quote followed by white space and ")"
    SLOT_TITLE_SINGLE, // single quote followed by white space and ")"
    SLOT_NONSPACE,     // a byte that is not white space
    SLOT_BARE_END,     // end of a bare autolink (backslash takes the next byte)
    SLOT_MAIL_LOCAL,   // a byte outside the local part of an address
    SLOT_MAIL_DOMAIN,  // a byte outside the domain of an address
    SLOT_DOT,          // "."
    SLOT_RUN_BACKTICK, // a byte other than a backtick
    SLOT_RUN_TILDE,    // a byte other than "~"
    SLOT_COUNT
};

// One step of a forward search over the context's input at token start k
// (k < size): -1 when k is the position sought, else the next token start.
using MemoStep = int (*)(InlineContext* ctx, int k);

// What a forward search proved about the current text: every query q with
// lo <= q <= hi has the answer ans.
struct MemoStretch {
    int lo = -1;
    int hi = -2;
    int ans = -1;
};

// The stretch kept for `slot` over the context's current text, or null when
// the text is too short to be remembered.
MemoStretch* memo_stretch(InlineContext* ctx, MemoSlot slot);

// A byte class a search steps over one byte at a time: at such a byte the
// step always answers k + 1.
using MemoPlain = bool (*)(int c);

// First position in [k, end) whose byte is not plain, else end.  A Wide
// search (one whose stretches may run through a whole long text: the name
// after "<" in a data URL, say) goes on with first_stop after a few bytes.
template <MemoPlain Plain, bool Wide> inline int memo_skip_plain(const char* text, int k, int end) {
    static constexpr ByteClass PLAIN = byte_class(Plain);
    if constexpr (Wide) {
        static constexpr ByteStops STOPS = make_byte_stops(byte_class([](int c) { return !Plain(c); }));
        static_assert(STOPS.exact, "a wide search's stop bytes must fit the nibble tables");
        constexpr int NEAR = 16;
        if (end - k > NEAR) {
            const int near = k + NEAR;
            k = skip_bytes_wide(PLAIN, text, k, near);
            return k < near ? k : first_stop(STOPS, reinterpret_cast<const unsigned char*>(text), k, end);
        }
    }
    return skip_bytes_wide(PLAIN, text, k, end);
}

// memo_find with the step fixed at compile time, so the scan loop inlines
// it instead of calling through a pointer for every byte.  With a Plain
// class the loop runs over plain bytes in a tight table scan, never past
// the start of a proven stretch, so it visits the same positions as the
// step-by-step search and gives the same answers.
template <MemoStep Step, MemoPlain Plain = nullptr, bool Wide = false>
int memo_find(InlineContext* ctx, MemoSlot slot, int q, bool aligned) {
    const int size = ctx->input.size;
    const char* const text = ctx->input.text;
    MemoStretch* c = aligned ? memo_stretch(ctx, slot) : nullptr;
    if (!c) {
        for (int k = q; k < size;) {
            if constexpr (Plain != nullptr) {
                k = memo_skip_plain<Plain, Wide>(text, k, size);
                if (k >= size)
                    break;
            }
            const int next = Step(ctx, k);
            if (next < 0)
                return k;
            k = next;
        }
        return -1;
    }
    if (c->lo <= q && q <= c->hi)
        return c->ans;
    const int joined = c->lo;
    for (int k = q; k < size;) {
        if constexpr (Plain != nullptr) {
            k = memo_skip_plain<Plain, Wide>(text, k, k < joined && joined < size ? joined : size);
            if (k >= size)
                break;
        }
        if (k == joined) { // joined a stretch proven before
            c->lo = q;
            return c->ans;
        }
        const int next = Step(ctx, k);
        if (next < 0) {
            *c = MemoStretch{q, k, k};
            return k;
        }
        k = next;
    }
    *c = MemoStretch{q, size, -1};
    return -1;
}

// Bracket matching from q (just after `open`): index of the closing bracket
// that brings the depth to 0, or -1.
int memo_balanced_close(InlineContext* ctx, int q, int open, int close);

// Span closer search: the first maximal run of `ch` starting at or after
// `from` that is exactly `length` long, else the first of the longest runs
// shorter than it.  Returns the run's start and stores its length, or -1.
int memo_span_closer(InlineContext* ctx, int ch, int from, int length, int* found);

// Called for a child rendering once its input is set: when the child's text
// lies inside the parent's (or the parent's own enclosing text), the child
// answers its searches from that context's memory, so nested pieces do not
// each build tables over nearly the same bytes.  The enclosing text must
// stay unchanged while the child renders.
void inline_memo_share(InlineContext* child, const InlineContext* parent);

} // namespace v2
} // namespace varnel
