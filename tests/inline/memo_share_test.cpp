// Child renderings (superscripts, link texts, strikethrough) answer their
// bracket and span searches from the enclosing text's memory, clamped to
// their piece.  The answers must be exactly those of a plain scan of the
// piece: compared here with the memory switched off, on texts built so
// that the searches run past the direct budget inside nested pieces and
// meet the piece's edges (runs cut by the piece's end, a backslash as its
// last byte).
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

#include "inline/links_fixture.hpp"
#include "inline/memo.hpp"

namespace varnel::testing {
namespace {

std::string render_with(const std::string& text, FlagWord flags, MemoMode memo) {
    InlineRun run;
    run.flags = flags;
    run.memo = memo;
    return render_inline(text, run);
}

void expect_same(const std::string& text, FlagWord flags = 0) {
    std::string plain = render_with(text, flags, MEMO_NEVER);
    std::string remembered = render_with(text, flags, MEMO_ALWAYS);
    ASSERT_EQ(plain, remembered) << "flags " << flags << " text:\n" << text;
}

// Filler full of span delimiters of assorted lengths and brackets.
std::string filler(std::mt19937& rng, int bytes) {
    static const char* const pieces[] = {"`",  "``", "```", "````", "~~", "~", "~~~", "a",  " ",  "x",
                                         "\\", "(",  ")",   "[",    "]",  "^", "b`",  "c~", "`\\"};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(pieces)) - 1);
    std::string s;
    while (static_cast<int>(s.size()) < bytes)
        s += pieces[pick(rng)];
    return s;
}

// Nested pieces of the three kinds around filler, each level long enough
// for its searches to leave the direct budget.
std::string nested(std::mt19937& rng, int depth) {
    if (depth == 0)
        return filler(rng, 300 + static_cast<int>(rng() % 400));
    std::string inner = filler(rng, static_cast<int>(rng() % 300)) + nested(rng, depth - 1) +
                        filler(rng, static_cast<int>(rng() % 300));
    switch (rng() % 3) {
    case 0: return "q^(" + inner + ")" + filler(rng, static_cast<int>(rng() % 50));
    case 1: return "[" + inner + "](/u)" + filler(rng, static_cast<int>(rng() % 50));
    default: return "~~" + inner + "~~" + filler(rng, static_cast<int>(rng() % 50));
    }
}

TEST(MemoShare, NestedPiecesMatchThePlainScan) {
    std::mt19937 rng(4242);
    const FlagWord flag_sets[] = {0, NO_PANTS, AUTOLINK, VNL_1_COMPAT};
    for (int round = 0; round < 300; ++round)
        expect_same(nested(rng, 1 + round % 4), flag_sets[round % std::size(flag_sets)]);
}

TEST(MemoShare, PieceEdges) {
    const std::string far(400, 'a');
    const std::string rows[] = {
        // A backtick run cut by the end of a superscript: whole in the
        // paragraph, two bytes inside the piece.
        "x^(``" + far + "``)``" + far,
        "x^(```" + far + "``)`" + far + "```",
        // Longest shorter run only outside the piece.
        "x^(```" + far + "`)" + far + "``",
        "[```" + far + "``](/u)``" + far + "```",
        "~~```" + far + "~~`" + far + "```",
        // A backslash as the piece's last byte escapes nothing inside it.
        "x^(a(" + far + "\\)b)" + far + ")",
        "[a[" + far + "\\](/u)" + far + "]",
        // An unclosed parenthesis in a link text, closed after the link.
        "[a^(b" + far + "](/u)c)" + far,
        // Deep superscripts with a failing span at every level.
        [] {
            std::string s;
            for (int d = 1; d <= 40; ++d)
                s += "a^(" + std::string(static_cast<std::size_t>(d), '`') + "b";
            s += std::string(300, 'z') + "`" + std::string(300, 'z');
            for (int d = 1; d <= 40; ++d)
                s += ")";
            return s;
        }(),
    };
    for (const std::string& row : rows)
        expect_same(row);
}

// Renders text[offset, offset + n) as a child of a context whose input is
// the whole text: in place (sharing the context's memory) or from a copy.
std::string render_piece(const std::string& text, int offset, int n, bool in_place) {
    InlineContext ctx;
    inline_init(&ctx, nullptr);
    ctx.memo_mode = MEMO_ALWAYS;
    inline_push_input(text.data(), static_cast<int>(text.size()), &ctx);
    std::string copy = text.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(n));
    inline_render(in_place ? ctx.input.text + offset : copy.data(), n, 0, &ctx, nullptr);
    inline_flush(&ctx);
    std::string out(ctx.output.text ? ctx.output.text : "", static_cast<std::size_t>(ctx.output.size));
    inline_release(&ctx, nullptr);
    return out;
}

TEST(MemoShare, ChildInPlaceMatchesACopy) {
    // Arbitrary pieces: their edges cut runs and bracket pairs of the
    // enclosing text anywhere, and the copy sees none of what lies around.
    std::mt19937 rng(77);
    for (int round = 0; round < 400; ++round) {
        std::string text = filler(rng, 600 + static_cast<int>(rng() % 1500));
        const int size = static_cast<int>(text.size());
        int offset = static_cast<int>(rng() % static_cast<unsigned>(size / 2));
        int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(size - offset));
        ASSERT_EQ(render_piece(text, offset, n, true), render_piece(text, offset, n, false))
            << "piece " << offset << "+" << n << " of:\n"
            << text;
    }
    const std::string far(400, 'a');
    const std::string cut_runs = "``" + far + "```" + far + "`" + far + "``";
    const int cut = static_cast<int>(2 + far.size() + 2); // inside the run of three
    EXPECT_EQ(render_piece(cut_runs, 0, cut, true), render_piece(cut_runs, 0, cut, false));
    EXPECT_EQ(render_piece(cut_runs, 0, cut, true), "<code>" + far + "</code>");
}

} // namespace
} // namespace varnel::testing
