// Emphasis matching: inline_flush pairs the runs of "*" and "_" in the token
// queue as <em> and <strong>, writes every token to `output` and empties the
// queue.
//
// The pairing rule works on whole runs, left to right: each run in turn
// looks forward for the first run of its kind that can close it; a pair's
// inner range is resolved (and its leftovers spilled as text) before the
// pair's tags are placed, and the opener then tries again with what it has
// left.  Written as mutual recursion that rule is quadratic in the number of
// runs and recurses as deep as the input nests.  Here the recursion is an
// explicit stack of frames, exhausted runs are skipped through successor
// sets, and closers are found through per-kind, per-count sets (count 1,
// count 2, count 3 or more), so a flush costs O((runs + pairs) log runs)
// and its stack depth is independent of the input.  The tags placed are
// exactly those of the plain rule.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/core.hpp"
#include "inline/internal.hpp"

namespace varnel {

namespace {

// Indexed by the size of an emphasis: 1 is <em>, 2 is <strong>.  The opening
// tag is one character shorter than the closing one.
struct EmphasisTag {
    char open[10];
    char close[10];
    int close_size;
};
constexpr EmphasisTag EMPHASIS_TAGS[3] = {
    {"", "", 0},
    {"<em>", "</em>", 5},
    {"<strong>", "</strong>", 9},
};

// An ordered set of integers in [0, n) with insert, erase and "smallest
// member >= i", as a tree of 64-bit words: bit j of a word on level k + 1
// says that word j on level k is not empty.
class SuccessorSet {
  public:
    void reset(int n, bool full) {
        n_ = n;
        levels_.clear();
        std::size_t words = (static_cast<std::size_t>(n) + 63) / 64;
        do {
            levels_.emplace_back(words, 0);
            words = (words + 63) / 64;
        } while (levels_.back().size() > 1);
        if (full)
            for (int i = 0; i < n; ++i)
                insert(i);
    }

    void insert(int i) {
        std::size_t bit = static_cast<std::size_t>(i);
        for (auto& level : levels_) {
            std::uint64_t& word = level[bit >> 6];
            bool was_empty = word == 0;
            word |= std::uint64_t{1} << (bit & 63);
            if (!was_empty)
                return;
            bit >>= 6;
        }
    }

    void erase(int i) {
        std::size_t bit = static_cast<std::size_t>(i);
        for (auto& level : levels_) {
            std::uint64_t& word = level[bit >> 6];
            word &= ~(std::uint64_t{1} << (bit & 63));
            if (word != 0)
                return;
            bit >>= 6;
        }
    }

    // Smallest member >= i, or -1.
    int next(int i) const {
        if (i < 0)
            i = 0;
        if (i >= n_)
            return -1;
        std::size_t idx = static_cast<std::size_t>(i);
        std::size_t level = 0;
        for (;;) {
            if (level == levels_.size())
                return -1;
            const auto& words = levels_[level];
            std::size_t w = idx >> 6;
            if (w >= words.size())
                return -1;
            std::uint64_t bits = words[w] & (~std::uint64_t{0} << (idx & 63));
            if (bits) {
                idx = (w << 6) + static_cast<std::size_t>(std::countr_zero(bits));
                break;
            }
            idx = w + 1;
            ++level;
        }
        while (level > 0) {
            --level;
            idx = (idx << 6) + static_cast<std::size_t>(std::countr_zero(levels_[level][idx]));
        }
        return static_cast<int>(idx);
    }

  private:
    int n_ = 0;
    std::vector<std::vector<std::uint64_t>> levels_;
};

// A tag placed on a run: the size of the emphasis and the next tag of the
// same list.
struct TagNode {
    int next;
    int size;
};

struct Frame {
    bool is_range;
    // A range: resolve the runs first..last (run numbers) in order, then
    // spill the runs spill_lo..spill_hi.  `cursor` is the next run to visit.
    int first, last, cursor, spill_lo, spill_hi;
    // A match: opener `first` looks for closers up to run `last`; `closer`
    // and `size` are the pair whose inner range is being resolved (-1: none).
    int closer, size;
};

class Matcher {
  public:
    explicit Matcher(TokenArray& q) : q_(q) {
        for (int t = 0; t < q.count; ++t)
            if (q.items[t].kind != TOKEN_TEXT)
                token_.push_back(t);
        int runs = static_cast<int>(token_.size());
        left_.resize(runs);
        used_.assign(runs, 0);
        opens_.assign(runs, -1);
        closes_.assign(runs, -1);
        closes_tail_.assign(runs, -1);
        alive_.reset(runs, false);
        for (auto& sets : by_count_)
            for (auto& set : sets)
                set.reset(runs, false);
        for (int r = 0; r < runs; ++r) {
            left_[r] = 0;
            set_left(r, q.items[token_[r]].count > 0 ? q.items[token_[r]].count : 0);
        }
    }

    int runs() const { return static_cast<int>(token_.size()); }

    // Resolves the whole queue: the range of all its tokens.
    void emph_match_range() {
        push_range(0, q_.count - 1);
        while (!stack_.empty()) {
            std::size_t top = stack_.size() - 1;
            if (stack_[top].is_range)
                step_range(top);
            else
                emph_match(top);
        }
    }

    // Bytes the run's tags and leftover delimiters add to its token.
    long long extra_size(int r) const {
        long long n = orig(r) - used_[r];
        for (int t = opens_[r]; t >= 0; t = nodes_[t].next)
            n += EMPHASIS_TAGS[nodes_[t].size].close_size - 1;
        for (int t = closes_[r]; t >= 0; t = nodes_[t].next)
            n += EMPHASIS_TAGS[nodes_[t].size].close_size;
        return n;
    }

    void write_closing_tags(int r, TextBuffer* out) const {
        for (int t = closes_[r]; t >= 0; t = nodes_[t].next) {
            const EmphasisTag& tag = EMPHASIS_TAGS[nodes_[t].size];
            buf_write(out, tag.close, tag.close_size);
        }
    }

    void write_opening_tags(int r, TextBuffer* out) const {
        for (int t = opens_[r]; t >= 0; t = nodes_[t].next) {
            const EmphasisTag& tag = EMPHASIS_TAGS[nodes_[t].size];
            buf_write(out, tag.open, tag.close_size - 1);
        }
    }

    int leftover(int r) const { return orig(r) - used_[r]; }

  private:
    int orig(int r) const {
        int c = q_.items[token_[r]].count;
        return c > 0 ? c : 0;
    }
    int kind_of(int r) const { return q_.items[token_[r]].kind == TOKEN_STAR ? 0 : 1; }
    static int count_class(int count) { return count >= 3 ? 2 : count - 1; }

    void set_left(int r, int value) {
        int old = left_[r];
        if (old > 0) {
            by_count_[kind_of(r)][count_class(old)].erase(r);
            if (value == 0)
                alive_.erase(r);
        }
        if (value > 0) {
            by_count_[kind_of(r)][count_class(value)].insert(r);
            if (old == 0)
                alive_.insert(r);
        }
        left_[r] = value;
    }

    // First run after `opener`, up to run `last`, of the opener's kind whose
    // count equals `size` or is 3 or more; -1 when there is none.
    int emph_find_closer(int opener, int last, int size) const {
        const auto& sets = by_count_[kind_of(opener)];
        int exact = sets[size - 1].next(opener + 1);
        int many = sets[2].next(opener + 1);
        int closer = exact < 0 ? many : (many < 0 ? exact : (exact < many ? exact : many));
        return closer >= 0 && closer <= last ? closer : -1;
    }

    // The run's unused delimiters become text and it takes no further part.
    void emph_spill(int r) { set_left(r, 0); }

    // Runs whose token lies in [lo_token, hi_token]: [*lo, *hi] (empty when
    // *lo > *hi).
    void runs_between(int lo_token, int hi_token, int* lo, int* hi) const {
        auto begin = token_.begin();
        *lo = static_cast<int>(std::lower_bound(begin, token_.end(), lo_token) - begin);
        *hi = static_cast<int>(std::upper_bound(begin, token_.end(), hi_token) - begin) - 1;
    }

    // A range of tokens: its runs are visited in order, and once they are
    // resolved the runs strictly between the range's ends (tokens first + 1
    // to last - 2) are spilled.
    void push_range(int first_token, int last_token) {
        Frame f{};
        f.is_range = true;
        runs_between(first_token, last_token, &f.first, &f.last);
        runs_between(first_token + 1, last_token - 2, &f.spill_lo, &f.spill_hi);
        f.cursor = f.first;
        stack_.push_back(f);
    }

    // The same for the range from run `opener` to run `closer`.
    void push_pair_range(int opener, int closer) {
        Frame f{};
        f.is_range = true;
        f.first = opener;
        f.last = closer;
        f.spill_lo = opener + 1;
        // The run just before the closer is spilled unless it is the token
        // right before it (tokens up to closer - 2 only).
        f.spill_hi = token_[closer - 1] <= token_[closer] - 2 ? closer - 1 : closer - 2;
        f.cursor = opener;
        stack_.push_back(f);
    }

    void step_range(std::size_t top) {
        Frame& f = stack_[top];
        // Runs that are spent would return at once: skip them.
        int r = alive_.next(f.cursor);
        if (r >= 0 && r <= f.last) {
            f.cursor = r + 1;
            Frame m{};
            m.is_range = false;
            m.first = r;
            m.last = f.last;
            m.closer = -1;
            stack_.push_back(m);
            return;
        }
        int lo = f.spill_lo, hi = f.spill_hi;
        stack_.pop_back();
        for (int s = alive_.next(lo); s >= 0 && s <= hi; s = alive_.next(s + 1))
            emph_spill(s);
    }

    // One step of an opener: place the tags of the pair just resolved, then
    // look for the next closer.
    void emph_match(std::size_t top) {
        Frame& f = stack_[top];
        int opener = f.first;
        if (f.closer >= 0) {
            add_open(opener, f.size);
            add_close(f.closer, f.size);
            f.closer = -1;
        }
        int a = left_[opener];
        int closer = -1, size = 0;
        if (a == 1) {
            closer = emph_find_closer(opener, f.last, 1);
            size = 1;
        } else if (a == 2) {
            closer = emph_find_closer(opener, f.last, 2);
            size = 2;
            if (closer < 0) {
                closer = emph_find_closer(opener, f.last, 1);
                size = 1;
            }
        } else if (a >= 3) {
            int one = emph_find_closer(opener, f.last, 1);
            int two = emph_find_closer(opener, f.last, 2);
            // The farther candidate wins; strong first when they coincide.
            if (two >= 0 && two >= one) {
                closer = two;
                size = 2;
            } else {
                closer = one;
                size = 1;
            }
        }
        if (closer < 0) {
            stack_.pop_back();
            return;
        }
        set_left(opener, left_[opener] - size);
        set_left(closer, left_[closer] - size);
        used_[opener] += size;
        used_[closer] += size;
        f.closer = closer;
        f.size = size;
        push_pair_range(opener, closer); // invalidates f
    }

    // Opening tags go in front of those already placed, closing tags after.
    void add_open(int r, int size) {
        nodes_.push_back({opens_[r], size});
        opens_[r] = static_cast<int>(nodes_.size()) - 1;
    }

    void add_close(int r, int size) {
        nodes_.push_back({-1, size});
        int node = static_cast<int>(nodes_.size()) - 1;
        if (closes_tail_[r] < 0)
            closes_[r] = node;
        else
            nodes_[closes_tail_[r]].next = node;
        closes_tail_[r] = node;
    }

    TokenArray& q_;
    std::vector<int> token_; // token index of each run, ascending
    std::vector<int> left_;  // delimiters not yet paired or spilled
    std::vector<int> used_;  // delimiters paired
    std::vector<int> opens_, closes_, closes_tail_;
    std::vector<TagNode> nodes_;
    SuccessorSet alive_;          // runs with delimiters left
    SuccessorSet by_count_[2][3]; // [star, underscore][count 1, 2, 3 or more]
    std::vector<Frame> stack_;
};

void write_buffer(TextBuffer* out, TextBuffer* b) {
    buf_write(out, b->text, b->size);
    buf_release(b);
}

} // namespace

void inline_flush(InlineContext* ctx) {
    TokenArray& q = ctx->tokens;
    bool has_runs = false;
    long long total = 0;
    for (int t = 0; t < q.count; ++t) {
        has_runs = has_runs || q.items[t].kind != TOKEN_TEXT;
        total += q.items[t].text.size + q.items[t].closing.size;
    }
    TextBuffer* out = &ctx->output;
    if (!has_runs) {
        if (total > 0 && total < 0x7fffffff)
            buf_reserve(out, static_cast<int>(total));
        for (int t = 0; t < q.count; ++t) {
            write_buffer(out, &q.items[t].closing);
            write_buffer(out, &q.items[t].text);
        }
        q.count = 0;
        return;
    }

    Matcher m(q);
    m.emph_match_range();
    for (int r = 0; r < m.runs(); ++r)
        total += m.extra_size(r);
    if (total > 0 && total < 0x7fffffff)
        buf_reserve(out, static_cast<int>(total));
    int r = 0;
    for (int t = 0; t < q.count; ++t) {
        InlineToken& token = q.items[t];
        write_buffer(out, &token.closing);
        if (token.kind == TOKEN_TEXT) {
            write_buffer(out, &token.text);
            continue;
        }
        m.write_closing_tags(r, out);
        m.write_opening_tags(r, out);
        write_buffer(out, &token.text);
        for (int k = m.leftover(r); k > 0; --k)
            buf_putc(out, token.ch);
        ++r;
    }
    q.count = 0;
}

} // namespace varnel
