// quire's command line: what to convert, where the pages go, the page form
// and flag word, and how to run.
#pragma once

#include <vector>

#include "varnel/varnel.hpp"

namespace quire {

enum class PageForm { HTML4, XHTML };

struct Settings {
    PageForm form = PageForm::HTML4;
    varnel::FlagWord flags = 0;
    // The HTML 4 page's extra parts, in command-line order.
    std::vector<const char*> styles;  // -css
    std::vector<const char*> headers; // -header
    std::vector<const char*> footers; // -footer

    std::vector<const char*> sources; // operands: files and folders
    std::vector<const char*> lists;   // --files-from (- is standard input)
    bool nul_separated = false;       // -0: the lists are NUL-separated
    const char* out_dir = nullptr;    // -o; null: each page beside its source
    bool changed = false;             // --changed: skip pages newer than their sources
    bool quiet = false;               // -q
    unsigned threads = 0;             // -j; 0: the cores available
};

// Parses argv.  Returns -1 with `settings` filled in to go on, or the exit
// status after --help, --version or a keyword listing (0; 1 when it could
// not be written) or a usage error (2, message written).
int parse_command_line(int argc, char** argv, Settings& settings);

} // namespace quire
