// The renderer's private look-ahead memory: what failed searches already
// proved about the rest of the text, so a trigger repeated thousands of
// times does not rescan to the end each time.
//
// Three kinds of memory, all bound to one text of one context:
// - forward searches ("the first position at or after q where ...") keep
//   the last stretch they proved: every query inside it is answered at
//   once, and a scan that reaches its start joins it;
// - bracket matching keeps, for every opening bracket byte, the position of
//   the closing bracket a search from just after it ends at;
// - span closers keep the maximal runs of the delimiter, grouped by length.
// The tables are built only when a direct search runs long.  A child
// rendering of a piece of the text shares the bracket table of the
// outermost context, and its run tables with searches clamped to the
// piece, instead of building them once per level of nesting.
#include "inline/memo.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/core.hpp"

namespace varnel {
inline namespace v2 {

namespace {

// Searches cheaper than this are not worth a table.
constexpr int DIRECT_BUDGET = 256;

struct BracketTable {
    int open = 0;
    int close = 0;
    bool built = false;
    std::vector<int> opener; // positions of `open` bytes, ascending
    std::vector<int> answer; // closing index of the search after each, or -1
};

struct RunTable {
    int ch = 0;
    bool built = false;
    std::vector<int> start;   // maximal runs of ch, in text order
    std::vector<int> lengths; // distinct run lengths, ascending
    std::vector<int> first;   // runs of lengths[t] are group[first[t] .. first[t + 1])
    std::vector<int> group;   // run indices grouped by length, ascending inside a group
    std::vector<int> tree;    // segment tree: max over lengths of their last run index
    int leaves = 0;
    // For searches that must stop at a piece's end (a child's): merged[k - 1]
    // holds, for each block of 2^k consecutive lengths, the block's run
    // indices in ascending order, at the block's offsets in `group`.  Built
    // on the first such search.
    bool merged_built = false;
    std::vector<std::vector<int>> merged;
};

} // namespace

struct InlineMemo {
    const char* text = nullptr;
    int size = -1;
    int capacity = -1;
    bool valid = false;
    MemoStretch cache[SLOT_COUNT];
    BracketTable brackets[2];
    RunTable runs[2];
    // A child rendering whose text lies inside an enclosing context's text
    // at `offset` asks that context's tables instead of building its own
    // (see inline_memo_share).
    InlineContext* base = nullptr;
    int offset = 0;
};

namespace {

// The memory for the context's current text, or null for short texts.
InlineMemo* memo_of(InlineContext* ctx) {
    const TextBuffer& in = ctx->input;
    if (in.size < memo_min_size(ctx) || in.size <= 0)
        return nullptr;
    if (!ctx->memo)
        ctx->memo = new InlineMemo;
    InlineMemo* m = ctx->memo;
    if (!m->valid || m->text != in.text || m->size != in.size || m->capacity != in.capacity) {
        for (MemoStretch& c : m->cache)
            c = MemoStretch{};
        for (BracketTable& t : m->brackets)
            t.built = false;
        for (RunTable& t : m->runs)
            t.built = false;
        m->text = in.text;
        m->size = in.size;
        m->capacity = in.capacity;
        m->valid = true;
    }
    return m;
}

// ---------------------------------------------------------------- brackets

bool escaped_bracket(const char* t, int size, int k, int open, int close) {
    return t[k] == '\\' && k + 1 < size && (t[k + 1] == open || t[k + 1] == close);
}

// The bytes a bracket search acts on, for the two pairs the renderer
// matches: everything else is passed over 32 bytes at a time.
constexpr ByteStops SQUARE_STOPS =
    make_byte_stops(byte_class([](int c) { return c == '[' || c == ']' || c == '\\'; }));
constexpr ByteStops ROUND_STOPS =
    make_byte_stops(byte_class([](int c) { return c == '(' || c == ')' || c == '\\'; }));

const ByteStops* bracket_stops(int open, int close) {
    if (open == '[' && close == ']')
        return &SQUARE_STOPS;
    if (open == '(' && close == ')')
        return &ROUND_STOPS;
    return nullptr;
}

// From k, the first byte below limit that a search for `open` and `close`
// acts on, or limit.
int next_bracket_byte(const ByteStops* stops, const char* t, int k, int limit) {
    return stops && k < limit ? first_stop(*stops, reinterpret_cast<const unsigned char*>(t), k, limit) : k;
}

// Depth-1 search from q; gives up (returns -2) after `budget` bytes when
// budget is positive.
int direct_balanced(const char* t, int size, int q, int open, int close, int budget) {
    const ByteStops* stops = bracket_stops(open, close);
    const int limit = budget > 0 && budget < size - q ? q + budget : size;
    int depth = 1;
    for (int k = q; k < size;) {
        k = next_bracket_byte(stops, t, k, limit);
        if (k >= size)
            break;
        if (budget > 0 && k - q >= budget)
            return -2;
        if (escaped_bracket(t, size, k, open, close)) {
            k += 2;
            continue;
        }
        if (t[k] == open) {
            ++depth;
        } else if (t[k] == close && --depth == 0) {
            return k;
        }
        ++k;
    }
    return -1;
}

// One pass: every `open` byte asks for the first later point where the
// running depth falls one below its level just after it.  Pending questions
// form a stack whose levels never decrease towards the top.
void build_brackets(BracketTable& b, const char* t, int size) {
    b.opener.clear();
    b.answer.clear();
    std::vector<int> pending; // indices into answer; answer holds the wanted level meanwhile
    int level = 0;
    const ByteStops* stops = bracket_stops(b.open, b.close);
    for (int k = 0; k < size;) {
        k = next_bracket_byte(stops, t, k, size);
        if (k >= size)
            break;
        if (escaped_bracket(t, size, k, b.open, b.close)) {
            if (t[k + 1] == b.open) {
                b.opener.push_back(k + 1);
                b.answer.push_back(level - 1);
                pending.push_back(static_cast<int>(b.answer.size()) - 1);
            }
            k += 2;
            continue;
        }
        if (t[k] == b.open) {
            ++level;
            b.opener.push_back(k);
            b.answer.push_back(level - 1);
            pending.push_back(static_cast<int>(b.answer.size()) - 1);
        } else if (t[k] == b.close) {
            --level;
            while (!pending.empty() && b.answer[pending.back()] == level) {
                b.answer[pending.back()] = k;
                pending.pop_back();
            }
        }
        ++k;
    }
    for (int i : pending)
        b.answer[i] = -1;
    b.built = true;
}

// ---------------------------------------------------------------- runs

int direct_span(const char* t, int size, int ch, int from, int length, int* found, int budget) {
    int best = -1, best_length = 0;
    // Bytes other than ch only move the search on: memchr passes them, up
    // to where the budget would stop it.
    const int limit = budget > 0 && budget < size - from ? from + budget : size;
    for (int k = from; k < size;) {
        if (k >= limit)
            return -2;
        if (t[k] != ch) {
            // (t[k] is a signed char: a ch outside 0..127 never equals it.)
            const void* hit =
                ch >= 0 && ch < 0x80 ? std::memchr(t + k, ch, static_cast<std::size_t>(limit - k)) : nullptr;
            k = hit ? static_cast<int>(static_cast<const char*>(hit) - t) : limit;
            continue;
        }
        const int j = skip_byte(t, k, size, static_cast<unsigned char>(ch));
        int n = j - k;
        if (n == length) {
            *found = n;
            return k;
        }
        if (n < length && n > best_length) {
            best = k;
            best_length = n;
        }
        k = j;
    }
    if (best >= 0)
        *found = best_length;
    return best;
}

void build_runs(RunTable& r, const char* t, int size) {
    r.merged_built = false;
    r.merged.clear();
    r.start.clear();
    std::vector<int> length;
    for (int k = 0; k < size;) {
        if (t[k] != r.ch) {
            ++k;
            continue;
        }
        const int j = skip_byte(t, k, size, static_cast<unsigned char>(r.ch));
        r.start.push_back(k);
        length.push_back(j - k);
        k = j;
    }
    r.lengths = length;
    std::sort(r.lengths.begin(), r.lengths.end());
    r.lengths.erase(std::unique(r.lengths.begin(), r.lengths.end()), r.lengths.end());
    int d = static_cast<int>(r.lengths.size());
    std::vector<int> kind(length.size());
    r.first.assign(static_cast<size_t>(d) + 1, 0);
    for (size_t i = 0; i < length.size(); ++i) {
        kind[i] = static_cast<int>(std::lower_bound(r.lengths.begin(), r.lengths.end(), length[i]) -
                                   r.lengths.begin());
        ++r.first[static_cast<size_t>(kind[i]) + 1];
    }
    for (int i = 0; i < d; ++i)
        r.first[static_cast<size_t>(i) + 1] += r.first[static_cast<size_t>(i)];
    r.group.assign(length.size(), 0);
    std::vector<int> fill(r.first.begin(), r.first.end() - 1);
    for (size_t i = 0; i < length.size(); ++i)
        r.group[static_cast<size_t>(fill[static_cast<size_t>(kind[i])]++)] = static_cast<int>(i);
    r.leaves = 1;
    while (r.leaves < d)
        r.leaves *= 2;
    r.tree.assign(static_cast<size_t>(r.leaves) * 2, -1);
    for (int i = 0; i < d; ++i)
        r.tree[static_cast<size_t>(r.leaves) + static_cast<size_t>(i)] =
            r.group[static_cast<size_t>(r.first[static_cast<size_t>(i) + 1] - 1)];
    for (int i = r.leaves - 1; i >= 1; --i)
        r.tree[static_cast<size_t>(i)] =
            std::max(r.tree[2 * static_cast<size_t>(i)], r.tree[2 * static_cast<size_t>(i) + 1]);
    r.built = true;
}

// Rightmost length index <= right whose last run index is >= at_least.
int rightmost(const RunTable& r, int node, int lo, int hi, int right, int at_least) {
    if (lo > right || r.tree[static_cast<size_t>(node)] < at_least)
        return -1;
    if (hi - lo == 1)
        return lo;
    int mid = (lo + hi) / 2;
    int found = rightmost(r, 2 * node + 1, mid, hi, right, at_least);
    return found >= 0 ? found : rightmost(r, 2 * node, lo, mid, right, at_least);
}

// First run of length group t with index >= i0.
int first_run_from(const RunTable& r, int t, int i0) {
    auto b = r.group.begin() + r.first[static_cast<size_t>(t)];
    auto e = r.group.begin() + r.first[static_cast<size_t>(t) + 1];
    return *std::lower_bound(b, e, i0);
}

// ---------------------------------------------------------------- runs, clamped to a piece

const std::vector<int>& level(const RunTable& r, int k) {
    return k == 0 ? r.group : r.merged[static_cast<size_t>(k) - 1];
}

int level_count(const RunTable& r) {
    int d = static_cast<int>(r.lengths.size()), k = 0;
    while ((1LL << k) < d)
        ++k;
    return k;
}

void build_merged(RunTable& r) {
    const int d = static_cast<int>(r.lengths.size());
    const int levels = level_count(r);
    r.merged.assign(static_cast<size_t>(levels), std::vector<int>(r.group.size()));
    for (int k = 1; k <= levels; ++k) {
        const std::vector<int>& below = level(r, k - 1);
        std::vector<int>& here = r.merged[static_cast<size_t>(k) - 1];
        const long long block = 1LL << k;
        for (long long lo = 0; lo < d; lo += block) {
            const auto mid = static_cast<size_t>(std::min<long long>(lo + block / 2, d));
            const auto hi = static_cast<size_t>(std::min<long long>(lo + block, d));
            const auto at = [&](size_t i) { return below.begin() + r.first[i]; };
            std::merge(at(static_cast<size_t>(lo)), at(mid), at(mid), at(hi),
                       here.begin() + r.first[static_cast<size_t>(lo)]);
        }
    }
    r.merged_built = true;
}

// First run of length group t with index in [i0, i1), or -1.
int first_run_between(const RunTable& r, int t, int i0, int i1) {
    auto b = r.group.begin() + r.first[static_cast<size_t>(t)];
    auto e = r.group.begin() + r.first[static_cast<size_t>(t) + 1];
    auto it = std::lower_bound(b, e, i0);
    return it != e && *it < i1 ? *it : -1;
}

// Rightmost length index <= right with a run index in [i0, i1), searched
// from block j of level k (the recursion is as deep as the levels, at most
// 32).
int rightmost_between(const RunTable& r, int k, long long j, int right, int i0, int i1) {
    const long long d = static_cast<long long>(r.lengths.size());
    const long long lo = j << k;
    if (lo > right || lo >= d)
        return -1;
    const long long hi = std::min((j + 1) << k, d);
    const std::vector<int>& runs = level(r, k);
    auto b = runs.begin() + r.first[static_cast<size_t>(lo)];
    auto e = runs.begin() + r.first[static_cast<size_t>(hi)];
    auto it = std::lower_bound(b, e, i0);
    if (it == e || *it >= i1)
        return -1;
    if (k == 0)
        return static_cast<int>(lo);
    int found = rightmost_between(r, k - 1, 2 * j + 1, right, i0, i1);
    return found >= 0 ? found : rightmost_between(r, k - 1, 2 * j, right, i0, i1);
}

// The span closer search of a piece t[offset, offset + n) of the table's
// text (size bytes), from piece position `from`, where no run of ch
// contains from.  The piece's runs are the text's runs that lie inside it,
// plus at most one cut short by its end.
int clamped_span(RunTable& r, const char* t, int size, int offset, int n, int from, int length, int* found) {
    const int lo = offset + from, end = offset + n;
    auto first_start = [&](int at) {
        return static_cast<int>(std::lower_bound(r.start.begin(), r.start.end(), at) - r.start.begin());
    };
    int i0 = first_start(lo), i1 = first_start(end);
    int cut = -1, cut_length = 0;
    if (i1 > i0 && end < size && t[end] == r.ch && t[end - 1] == r.ch) {
        cut = i1 - 1;
        cut_length = end - r.start[static_cast<size_t>(cut)];
        i1 = cut;
    }
    const int d = static_cast<int>(r.lengths.size());
    int k =
        static_cast<int>(std::lower_bound(r.lengths.begin(), r.lengths.end(), length) - r.lengths.begin());
    if (k < d && r.lengths[static_cast<size_t>(k)] == length) {
        int run = first_run_between(r, k, i0, i1);
        if (run >= 0) {
            *found = length;
            return r.start[static_cast<size_t>(run)] - offset;
        }
    }
    if (cut >= 0 && cut_length == length) {
        *found = length;
        return r.start[static_cast<size_t>(cut)] - offset;
    }
    int best = -1, best_length = 0;
    if (k > 0 && i0 < i1) {
        if (!r.merged_built)
            build_merged(r);
        int shorter = rightmost_between(r, level_count(r), 0, k - 1, i0, i1);
        if (shorter >= 0) {
            best = first_run_between(r, shorter, i0, i1);
            best_length = r.lengths[static_cast<size_t>(shorter)];
        }
    }
    if (cut >= 0 && cut_length < length && cut_length > best_length) {
        best = cut;
        best_length = cut_length;
    }
    if (best < 0)
        return -1;
    *found = best_length;
    return r.start[static_cast<size_t>(best)] - offset;
}

int table_span(const RunTable& r, int from, int length, int* found) {
    int i0 = static_cast<int>(std::lower_bound(r.start.begin(), r.start.end(), from) - r.start.begin());
    if (i0 == static_cast<int>(r.start.size()))
        return -1;
    int t =
        static_cast<int>(std::lower_bound(r.lengths.begin(), r.lengths.end(), length) - r.lengths.begin());
    int d = static_cast<int>(r.lengths.size());
    if (t < d && r.lengths[static_cast<size_t>(t)] == length &&
        r.tree[static_cast<size_t>(r.leaves) + static_cast<size_t>(t)] >= i0) {
        *found = length;
        return r.start[static_cast<size_t>(first_run_from(r, t, i0))];
    }
    int shorter = t > 0 ? rightmost(r, 1, 0, r.leaves, t - 1, i0) : -1;
    if (shorter < 0)
        return -1;
    *found = r.lengths[static_cast<size_t>(shorter)];
    return r.start[static_cast<size_t>(first_run_from(r, shorter, i0))];
}

// The table of ch's runs over the memory's text, built on first use; null
// when both slots hold other delimiters.
RunTable* run_table(InlineMemo* m, int ch, const char* t, int size) {
    for (RunTable& slot : m->runs)
        if (slot.built && slot.ch == ch)
            return &slot;
    for (RunTable& slot : m->runs)
        if (!slot.built) {
            slot.ch = ch;
            build_runs(slot, t, size);
            return &slot;
        }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- entry points

MemoStretch* memo_stretch(InlineContext* ctx, MemoSlot slot) {
    InlineMemo* m = memo_of(ctx);
    return m ? &m->cache[slot] : nullptr;
}

int memo_balanced_close(InlineContext* ctx, int q, int open, int close) {
    const char* t = ctx->input.text;
    const int size = ctx->input.size;
    if (q >= size)
        return -1;
    const bool tabled = q > 0 && t[q - 1] == open;
    if (tabled && ctx->memo && ctx->memo->base) {
        // The same bytes from the same start: the depth runs the same way up
        // to the end of this text (a backslash that is its last byte may
        // escape the next one only in the enclosing text, past this end), so
        // a closer inside this text is this text's closer, and one farther
        // on, or none, means none here.
        const int offset = ctx->memo->offset;
        int found = memo_balanced_close(ctx->memo->base, q + offset, open, close);
        return found >= offset && found < offset + size ? found - offset : -1;
    }
    // Only a start just after an `open` byte has a table entry; anything
    // else is searched directly.
    InlineMemo* m = tabled ? memo_of(ctx) : nullptr;
    if (!m)
        return direct_balanced(t, size, q, open, close, 0);
    BracketTable* b = nullptr;
    for (BracketTable& slot : m->brackets)
        if (slot.built && slot.open == open && slot.close == close)
            b = &slot;
    if (!b) {
        int direct = direct_balanced(t, size, q, open, close, DIRECT_BUDGET);
        if (direct != -2)
            return direct;
        for (BracketTable& slot : m->brackets)
            if (!slot.built) {
                b = &slot;
                break;
            }
        if (!b)
            return direct_balanced(t, size, q, open, close, 0);
        b->open = open;
        b->close = close;
        build_brackets(*b, t, size);
    }
    auto it = std::lower_bound(b->opener.begin(), b->opener.end(), q - 1);
    return b->answer[static_cast<size_t>(it - b->opener.begin())];
}

int memo_span_closer(InlineContext* ctx, int ch, int from, int length, int* found) {
    const char* t = ctx->input.text;
    const int size = ctx->input.size;
    if (ctx->memo && ctx->memo->base && from >= 1 && from <= size && (from == size || t[from] != ch)) {
        int direct = direct_span(t, size, ch, from, length, found, DIRECT_BUDGET);
        if (direct != -2)
            return direct;
        InlineContext* base = ctx->memo->base;
        if (InlineMemo* bm = memo_of(base))
            if (RunTable* r = run_table(bm, ch, base->input.text, base->input.size))
                return clamped_span(*r, base->input.text, base->input.size, ctx->memo->offset, size, from,
                                    length, found);
    }
    InlineMemo* m = memo_of(ctx);
    if (!m)
        return direct_span(t, size, ch, from, length, found, 0);
    RunTable* r = nullptr;
    for (RunTable& slot : m->runs)
        if (slot.built && slot.ch == ch)
            r = &slot;
    if (!r) {
        int direct = direct_span(t, size, ch, from, length, found, DIRECT_BUDGET);
        if (direct != -2)
            return direct;
        for (RunTable& slot : m->runs)
            if (!slot.built) {
                r = &slot;
                break;
            }
        if (!r)
            return direct_span(t, size, ch, from, length, found, 0);
        r->ch = ch;
        build_runs(*r, t, size);
    }
    return table_span(*r, from, length, found);
}

void inline_memo_share(InlineContext* child, const InlineContext* parent) {
    InlineContext* base = const_cast<InlineContext*>(parent);
    if (parent->memo && parent->memo->base)
        base = parent->memo->base; // the outermost text holds every piece inside it
    const TextBuffer& outer = base->input;
    const TextBuffer& piece = child->input;
    // A short text has no memory to share: the child searches its piece.
    if (!outer.text || !piece.text || piece.size <= 0 || outer.size < memo_min_size(child))
        return;
    // Compared as addresses: the piece may lie anywhere (a reference's title).
    const auto from = reinterpret_cast<std::uintptr_t>(outer.text);
    const auto at = reinterpret_cast<std::uintptr_t>(piece.text);
    if (at < from || at - from > static_cast<std::uintptr_t>(outer.size) ||
        static_cast<std::uintptr_t>(outer.size) - (at - from) < static_cast<std::uintptr_t>(piece.size))
        return;
    if (!child->memo)
        child->memo = new InlineMemo;
    child->memo->base = base;
    child->memo->offset = static_cast<int>(at - from);
}

void inline_memo_reset(InlineContext* ctx) {
    if (ctx && ctx->memo)
        ctx->memo->valid = false;
}

void inline_memo_free(InlineContext* ctx) {
    delete ctx->memo;
    ctx->memo = nullptr;
}

} // namespace v2
} // namespace varnel
