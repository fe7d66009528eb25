// Emphasis matching: inline_flush pairs the runs of "*" and "_" in the token
// queue as <em> and <strong>, puts their tags and leftover delimiters into
// `output` at the runs' positions and empties the queue.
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
#include <cstring>
#include <new>
#include <vector>

#include "core/core.hpp"
#include "inline/internal.hpp"

namespace varnel {
inline namespace v2 {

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
// says that word j on level k is not empty.  A set of at most 64 (the runs
// of nearly every block) is one word.
class SuccessorSet {
  public:
    // Keeps the words' storage from the last use: a flush resets seven sets.
    void reset(int n, bool full) {
        n_ = n;
        if (n <= SMALL) {
            small_ = full && n > 0 ? ~std::uint64_t{0} >> (SMALL - n) : 0;
            return;
        }
        std::size_t count = 0;
        for (std::size_t words = (static_cast<std::size_t>(n) + 63) / 64;; words = (words + 63) / 64) {
            if (levels_.size() == count)
                levels_.emplace_back();
            levels_[count++].assign(words, 0);
            if (words <= 1)
                break;
        }
        levels_.resize(count);
        if (full)
            for (int i = 0; i < n; ++i)
                insert(i);
    }

    void insert(int i) {
        if (n_ <= SMALL) {
            small_ |= std::uint64_t{1} << i;
            return;
        }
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
        if (n_ <= SMALL) {
            small_ &= ~(std::uint64_t{1} << i);
            return;
        }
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
        if (n_ <= SMALL) {
            const std::uint64_t bits = small_ & (~std::uint64_t{0} << i);
            return bits ? std::countr_zero(bits) : -1;
        }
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
    static constexpr int SMALL = 64;
    int n_ = 0;
    std::uint64_t small_ = 0; // the members of a small set
    std::vector<std::vector<std::uint64_t>> levels_;
};

// Tags placed on runs, as lists threaded through one array: a node holds
// the emphasis size (1 or 2) in its low bit and the next node + 1 above it
// (0 ends the list), so a tag costs four bytes.
class TagLists {
  public:
    void clear() { nodes_.clear(); }
    void reserve(std::size_t n) { nodes_.reserve(n); }
    // Puts a tag at the head of the list `head` (-1: empty).
    void push(int* head, int size) {
        nodes_.push_back((static_cast<std::uint32_t>(*head + 1) << 1) | static_cast<std::uint32_t>(size - 1));
        *head = static_cast<int>(nodes_.size()) - 1;
    }
    int size_of(int node) const { return static_cast<int>(nodes_[static_cast<std::size_t>(node)] & 1) + 1; }
    int next(int node) const { return static_cast<int>(nodes_[static_cast<std::size_t>(node)] >> 1) - 1; }

  private:
    std::vector<std::uint32_t> nodes_;
};

struct Frame {
    bool is_range;
    // A range: resolve the runs first..last in order, then spill the runs
    // spill_lo..spill_hi.  `cursor` is the next run to visit.
    int first, last, cursor, spill_lo, spill_hi;
    // A match: opener `first` looks for closers up to run `last`; `closer`
    // and `size` are the pair whose inner range is being resolved (-1: none).
    int closer, size;
};

// Works on the queue's runs in place: a run's count drops as it pairs, and
// what is left of it when it is spilled or the flush ends comes out as text.
// (The reserved names clang-tidy reports here, __i0 and __i1, are the
// compiler's own, not in the source.)
class Matcher { // NOLINT(bugprone-reserved-identifier)
  public:
    // Sets up for the queue's runs, reusing the arrays of the last flush.
    void start(TokenArray& q) {
        q_ = &q;
        int runs = q.count;
        tags_.clear();
        stack_.clear();
        long long delimiters = 0;
        opens_.assign(static_cast<std::size_t>(runs), -1);
        closes_.assign(static_cast<std::size_t>(runs), -1);
        alive_.reset(runs, false);
        for (auto& sets : by_count_)
            for (auto& set : sets)
                set.reset(runs, false);
        for (int r = 0; r < runs; ++r) {
            InlineToken& run = q.items[r];
            if (run.count <= 0) {
                run.count = 0;
                continue;
            }
            delimiters += run.count;
            alive_.insert(r);
            by_count_[kind_of(r)][count_class(run.count)].insert(r);
        }
        // Each pair uses at least two delimiters and places two tags.
        tags_.reserve(static_cast<std::size_t>(std::min<long long>(delimiters, 2LL * runs)));
    }

    // Resolves every run of the queue.
    void emph_match_range() {
        if (q_->count == 0)
            return;
        Frame f{};
        f.is_range = true;
        f.first = f.cursor = 0;
        f.last = q_->count - 1;
        f.spill_lo = 0;
        f.spill_hi = -1; // the whole queue: what is left is written anyway
        stack_.push_back(f);
        while (!stack_.empty()) {
            std::size_t top = stack_.size() - 1;
            if (stack_[top].is_range)
                step_range(top);
            else
                emph_match(top);
        }
    }

    // Bytes of the run's closing tags, and of its opening tags.
    int closing_size(int r) const {
        int n = 0;
        for (int t = closes_[static_cast<std::size_t>(r)]; t >= 0; t = tags_.next(t))
            n += EMPHASIS_TAGS[tags_.size_of(t)].close_size;
        return n;
    }
    int opening_size(int r) const {
        int n = 0;
        for (int t = opens_[static_cast<std::size_t>(r)]; t >= 0; t = tags_.next(t))
            n += EMPHASIS_TAGS[tags_.size_of(t)].close_size - 1;
        return n;
    }

    // Writes the run's closing tags, opening tags and leftover delimiters
    // to at, which has room for exactly closing + opening + leftover bytes.
    void write_run(int r, char* at, int closing) const {
        // The closing list holds the latest tag first, so it is written
        // backwards from where the opening tags begin.
        char* end = at + closing;
        for (int t = closes_[static_cast<std::size_t>(r)]; t >= 0; t = tags_.next(t)) {
            const EmphasisTag& tag = EMPHASIS_TAGS[tags_.size_of(t)];
            end -= tag.close_size;
            std::memcpy(end, tag.close, static_cast<std::size_t>(tag.close_size));
        }
        at += closing;
        for (int t = opens_[static_cast<std::size_t>(r)]; t >= 0; t = tags_.next(t)) {
            const EmphasisTag& tag = EMPHASIS_TAGS[tags_.size_of(t)];
            std::memcpy(at, tag.open, static_cast<std::size_t>(tag.close_size - 1));
            at += tag.close_size - 1;
        }
        std::memset(at, q_->items[r].ch, static_cast<std::size_t>(q_->items[r].count));
    }

  private:
    int kind_of(int r) const { return q_->items[r].kind == TOKEN_STAR ? 0 : 1; }
    static int count_class(int count) { return count >= 3 ? 2 : count - 1; }
    bool alive(int r) const { return alive_.next(r) == r; }
    int left(int r) const { return alive(r) ? q_->items[r].count : 0; }

    // Pairs `size` delimiters of a live run.
    void use(int r, int size) {
        int old = q_->items[r].count;
        auto& sets = by_count_[kind_of(r)];
        sets[count_class(old)].erase(r);
        q_->items[r].count = old - size;
        if (old > size)
            sets[count_class(old - size)].insert(r);
        else
            alive_.erase(r);
    }

    // The run's unused delimiters become text and it takes no further part.
    void emph_spill(int r) {
        by_count_[kind_of(r)][count_class(q_->items[r].count)].erase(r);
        alive_.erase(r);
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

    // The range from run `opener` to run `closer`: once its runs are
    // resolved, those strictly between the two are spilled.
    void push_pair_range(int opener, int closer) {
        Frame f{};
        f.is_range = true;
        f.first = opener;
        f.last = closer;
        f.spill_lo = opener + 1;
        f.spill_hi = closer - 1;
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
            // Opening tags go in front of those already placed, closing
            // tags after (their list is kept latest first).
            tags_.push(&opens_[static_cast<std::size_t>(opener)], f.size);
            tags_.push(&closes_[static_cast<std::size_t>(f.closer)], f.size);
            f.closer = -1;
        }
        int a = left(opener);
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
        use(opener, size);
        use(closer, size);
        f.closer = closer;
        f.size = size;
        push_pair_range(opener, closer); // invalidates f
    }

    TokenArray* q_ = nullptr;
    std::vector<int> opens_, closes_; // heads of each run's tag lists
    TagLists tags_;
    SuccessorSet alive_;          // runs with delimiters left and not spilled
    SuccessorSet by_count_[2][3]; // live runs by [star, underscore][count 1, 2, 3 or more]
    std::vector<Frame> stack_;
};

} // namespace

void inline_flush_runs(InlineOutput* written) {
    TokenArray& q = written->tokens;
    TextBuffer* out = &written->output;
    // A caller may have cut the output back; runs past its end stand at it.
    for (int r = 0; r < q.count; ++r)
        q.items[r].position = std::clamp(q.items[r].position, r > 0 ? q.items[r - 1].position : 0, out->size);

    // One matcher per thread, kept between flushes so that its arrays are
    // not allocated again for every block; a flush never starts another.
    static thread_local Matcher matcher;
    Matcher& m = matcher;
    const int runs = q.count;
    m.start(q);
    m.emph_match_range();
    long long grow = 0;
    for (int r = 0; r < q.count; ++r)
        grow += m.closing_size(r) + m.opening_size(r) + q.items[r].count;
    if (grow > 0x7fffffffLL - out->size)
        throw std::bad_alloc();
    buf_reserve(out, static_cast<int>(grow));
    // The text moves up in place, from the last run backwards, opening the
    // room each run's tags and leftovers take at its position.
    char* text = out->text;
    long long to = out->size + grow;
    int from = out->size;
    for (int r = q.count - 1; r >= 0; --r) {
        int position = q.items[r].position;
        int after = from - position;
        to -= after;
        std::memmove(text + to, text + position, static_cast<std::size_t>(after));
        int c = m.closing_size(r);
        int insert = c + m.opening_size(r) + q.items[r].count;
        to -= insert;
        m.write_run(r, text + to, c);
        from = position;
    }
    out->size += static_cast<int>(grow);
    q.count = 0;
    // A huge paragraph's runs are not kept for the rest of the document.
    if (runs > 4096)
        m = Matcher();
    if (q.capacity > 4096)
        array_release(&q);
}

} // namespace v2
} // namespace varnel
