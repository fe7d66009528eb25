// Case files: Markdown in, flag word, exact HTML out.
//
//   # comment
//   flags: FOOTNOTE|NO_HTML        names of flag constants or numbers, joined by |
//   prefix: note                   footnote id prefix, set before compiling
//   === markdown
//   ...lines...
//   === html
//   ...lines...
//
// A section's text is its lines, each with its newline.  A marker followed
// by "-n" drops the section's final newline; "-x" decodes \xHH and \\ in it.
// The html section is what doc_write_html writes: the body and a newline.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "varnel/varnel.hpp"

namespace varnel::testing {

struct CaseFile {
    std::string path;
    std::string name; // path below the cases directory
    FlagWord flags = 0;
    std::string prefix;
    bool has_prefix = false;
    std::string markdown;
    std::string html;
    std::string error; // set when the file is malformed
};

// Test output names a case by its file, not by its bytes.
inline void PrintTo(const CaseFile& c, std::ostream* os) { *os << c.name; }

FlagWord parse_flag_words(const std::string& text, bool* ok);
CaseFile read_case_file(const std::string& path, const std::string& name);
std::vector<CaseFile> load_cases(const std::string& directory);

// Converts Markdown the way the case runner does and returns what
// doc_write_html wrote.
std::string convert_markdown(const std::string& markdown, FlagWord flags, const char* prefix = nullptr);

} // namespace varnel::testing
