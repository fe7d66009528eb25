// Renders one piece of inline Markdown through a fresh context, with a
// reference table filled by hand, optional hooks and footnote prefix, and
// returns the finished HTML.  Shared by the links_* and spans_* tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "blocks/blocks.hpp"
#include "core/core.hpp"
#include "inline/internal.hpp"
#include "inline/memo.hpp"

namespace varnel::testing {

struct RefDef {
    std::string tag;
    std::string link; // stored terminated, like a definition line
    std::string title;
    int width = 0;
    int height = 0;
    bool note = false; // a footnote: no link stored at all, title is its text
};

inline void fill_table(ReferenceTable* table, const std::vector<RefDef>& defs) {
    for (const RefDef& d : defs) {
        Reference* r = array_append(table);
        buf_write(&r->tag, d.tag.data(), static_cast<int>(d.tag.size()));
        buf_terminate(&r->tag);
        if (!d.note) {
            buf_write(&r->link, d.link.data(), static_cast<int>(d.link.size()));
            buf_terminate(&r->link);
        }
        if (!d.title.empty()) {
            buf_write(&r->title, d.title.data(), static_cast<int>(d.title.size()));
            buf_terminate(&r->title);
        }
        r->width = d.width;
        r->height = d.height;
    }
    if (table->count == 0)
        return;
    std::qsort(table->items, static_cast<std::size_t>(table->count), sizeof(Reference),
               [](const void* a, const void* b) {
                   return ref_compare(static_cast<const TextBuffer*>(a), static_cast<const TextBuffer*>(b));
               });
}

struct InlineRun {
    FlagWord flags = 0;
    std::vector<RefDef> refs;
    const char* prefix = nullptr;
    LinkHooks* hooks = nullptr;
    MemoMode memo = MEMO_BY_SIZE; // or either search path forced
};

// Scans every text in turn in one context (as the block writer does with
// the paragraphs of a document) and returns what each produced.  Mangled
// addresses draw from a generator seeded the same way on every call.
inline std::vector<std::string> render_each(const std::vector<std::string>& texts, const InlineRun& run) {
    RandomState random;
    random_seed(&random, 7);
    InlineContext ctx;
    inline_init(&ctx, nullptr);
    ctx.random = &random;
    ctx.memo_mode = run.memo;
    fill_table(ctx.refs, run.refs);
    ctx.flags = run.flags;
    ctx.note_prefix = run.prefix;
    ctx.hooks = run.hooks;
    std::vector<std::string> out;
    for (const std::string& text : texts) {
        inline_push_input(text.data(), static_cast<int>(text.size()), &ctx);
        inline_scan(&ctx);
        inline_flush(&ctx);
        out.emplace_back(ctx.output.text ? ctx.output.text : "", static_cast<std::size_t>(ctx.output.size));
        ctx.output.size = 0;
    }
    inline_release(&ctx, nullptr);
    return out;
}

inline std::string render_inline(const std::string& text, const InlineRun& run) {
    return render_each({text}, run)[0];
}

inline std::string render_inline(const std::string& text, FlagWord flags = 0) {
    InlineRun run;
    run.flags = flags;
    return render_inline(text, run);
}

// A table row of rendering tests: inline Markdown and flags in, HTML out.
struct Row {
    std::string in;
    FlagWord flags;
    std::string out;
};

// Renders every row with `base` (its flags joined with the row's).
inline void check_rows(const std::vector<Row>& rows, const InlineRun& base = {}) {
    for (const Row& row : rows) {
        InlineRun run = base;
        run.flags |= row.flags;
        SCOPED_TRACE("input: " + row.in);
        EXPECT_EQ(render_inline(row.in, run), row.out);
    }
}

// Decodes the numeric character references of mangled addresses.
inline std::string decode_numeric(const std::string& html) {
    std::string out;
    for (std::size_t i = 0; i < html.size();) {
        if (html.compare(i, 2, "&#") == 0) {
            std::size_t semi = html.find(';', i);
            bool hex = html[i + 2] == 'x';
            std::string digits = html.substr(i + (hex ? 3 : 2), semi - i - (hex ? 3 : 2));
            out += static_cast<char>(std::strtol(digits.c_str(), nullptr, hex ? 16 : 10));
            i = semi + 1;
        } else {
            out += html[i++];
        }
    }
    return out;
}

} // namespace varnel::testing
