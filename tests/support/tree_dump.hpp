// A compact text form of a compiled block tree, one block per line,
// indented two spaces per level:
//
//   GROUP
//     PARAGRAPH align=1 ["a", "b"]
//     QUOTE label=class="note"
//     HEADER level=2 ["Title"]
//
// Paragraphs and tables always show their align; other blocks only when it
// is not 0.  Line texts are quoted with \", \\ and \xHH escapes.
#pragma once

#include <string>
#include <vector>

#include "core/records.hpp"
#include "varnel/varnel.hpp"

namespace varnel::testing {

const char* block_kind_name(BlockKind kind);
std::string quote_text(const char* text, int size);
std::string dump_tree(const Block* tree);

// Reads and compiles `markdown` with `flags` and returns dump_tree of it.
std::string compile_dump(const std::string& markdown, FlagWord flags = 0);

// A table row of tree tests: Markdown and flags in, expected dump out.
struct DumpCase {
    const char* name;
    std::string markdown;
    FlagWord flags;
    std::string dump;
};

// Checks every row, naming the failing ones.
void check_cases(const std::vector<DumpCase>& cases);

} // namespace varnel::testing
