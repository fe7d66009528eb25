// quire's command line.  Options may stand anywhere before "--"; the HTML 4
// page's -css, -header and -footer are whole words as inkpress takes them,
// the one-letter options may be clustered (-qj4) and take their value
// joined or as the next argument, the long ones as --name=value or
// --name value.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "settings.hpp"
#include "varnel/varnel.hpp"

namespace quire {

namespace {

// Turns the argument list into Settings in one pass from left to right, so a later -o, -j or
// --page replaces an earlier one while sources, lists and page lines pile up in order. Each
// argument is tried as an operand, then as a whole-word page option, a long option and last a
// cluster of letters. The result is -1 when there is work to do; otherwise it is a status: 0 or 1
// after help, version or a keyword listing, 2 after a usage error. Settings may be half filled in
// then.
constexpr char USAGE_LINE[] = "usage: quire [options] SOURCE...\n";

constexpr char HELP_TEXT[] =
    "Converts Markdown files, and every .md, .markdown and .text file below\n"
    "the folders named, to HTML pages, on all cores.\n"
    "\n"
    "  -o DIR             write the pages below DIR, mirroring each file's path\n"
    "                     under its SOURCE (default: each page beside its source)\n"
    "  --files-from FILE  also convert the files named in FILE, one a line\n"
    "                     (- reads standard input)\n"
    "  -0                 the names in --files-from lists end with NUL bytes\n"
    "  --changed          skip a page that is newer than its source\n"
    "  --page FORM        html4: inkpress's page (the default); xhtml: leafsmith's\n"
    "  -css URL, -header LINE, -footer LINE\n"
    "                     the HTML 4 page's style sheets, head and footer lines\n"
    "  -f LIST, -F NUM    flag keywords and flag word as leafsmith takes them, from\n"
    "                     MARKDOWN_FLAGS on (-f ? and -F ? list the keywords)\n"
    "  -j N               convert on N threads (default: the cores available)\n"
    "  -q                 no progress bar and no summary line\n"
    "  --help, --version\n"
    "\n"
    "With SOURCE_DATE_EPOCH set, every page is the same on every run.\n";

// Gives back the status 2 so that a caller can report and leave in one return statement.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "quire: %s\n%s(quire --help lists the options)\n", message.c_str(), USAGE_LINE);
    return 2;
}

// After --help and --version: 0 once standard output has taken the text,
// else 1 with the reason.
int finish_stdout() {
    // Cleared so that a stale value is not given as the reason: when the flush succeeds but an
    // earlier write had set the error flag, errno stays 0 and the message goes out without one.
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    if (errno)
        std::fprintf(stderr, "quire: error writing output: %s\n", std::strerror(errno));
    else
        std::fputs("quire: error writing output\n", stderr);
    return 1;
}

bool read_thread_count(const char* text, unsigned& threads) {
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(text, &end, 10);
    // Refuses an overflow, text without digits, trailing characters and counts outside 1 to 4096:
    // "4x" stops at the x, "0" is below the range. `threads` is then left as it was.
    if (errno || end == text || *end || n < 1 || n > 4096)
        return false;
    threads = static_cast<unsigned>(n);
    return true;
}

} // namespace

int parse_command_line(int argc, char** argv, Settings& settings) {
    using namespace varnel;
    // Only the starting word: -F replaces it and -f edits what stands at that point, so "-f toc -F
    // 0" ends with 0.
    if (const char* start = std::getenv("MARKDOWN_FLAGS"))
        settings.flags = opt_read_number(start);

    // The value of an option: the rest of its argument, or the next one.
    int i = 1;
    // Moves `i` onto a value taken from the next argument, so the outer loop's step passes over
    // it. That argument is taken whatever it looks like: "-o -q" names the folder "-q".
    auto next_value = [&](const char* rest, const char** value) {
        if (rest && *rest) {
            *value = rest;
            return true;
        }
        if (i + 1 >= argc)
            return false;
        *value = argv[++i];
        return true;
    };

    bool options_end = false;
    for (; i < argc; ++i) {
        const char* arg = argv[i];
        // A lone "-" and an empty argument count as operands too.
        if (options_end || arg[0] != '-' || arg[1] == '\0') {
            settings.sources.push_back(arg);
            continue;
        }
        std::string_view word(arg);
        if (word == "--") {
            options_end = true;
            continue;
        }

        // Matched before the clusters, where "-footer" would be read as -f with the value "ooter".
        std::vector<const char*>* parts = word == "-css"      ? &settings.styles
                                          : word == "-header" ? &settings.headers
                                          : word == "-footer" ? &settings.footers
                                                              : nullptr;
        if (parts) {
            if (i + 1 >= argc)
                return usage_error(std::string(word) + " needs a value");
            parts->push_back(argv[++i]);
            continue;
        }

        if (word.substr(0, 2) == "--") {
            std::string_view name = word.substr(2);
            const char* joined = nullptr;
            if (std::size_t equals = name.find('='); equals != std::string_view::npos) {
                // Points into the argument itself, just past the "=": for "--page=xhtml" `equals`
                // is 4, so the value starts at offset 7.
                joined = arg + 2 + equals + 1;
                name = name.substr(0, equals);
            }
            // Gives -1 to go on, which no usage error returns, hence the tests for 0 or more.
            // "--help=" is refused as well, since `joined` is set even when nothing follows the
            // "=".
            auto flag_only = [&] {
                return joined ? usage_error("--" + std::string(name) + " takes no value") : -1;
            };
            const char* value = nullptr;
            if (name == "help") {
                if (int status = flag_only(); status >= 0)
                    return status;
                std::fputs(USAGE_LINE, stdout);
                std::fputs(HELP_TEXT, stdout);
                return finish_stdout();
            } else if (name == "version") {
                if (int status = flag_only(); status >= 0)
                    return status;
                std::printf("quire: varnel %s\n", library_version);
                return finish_stdout();
            } else if (name == "changed") {
                if (int status = flag_only(); status >= 0)
                    return status;
                settings.changed = true;
            } else if (name == "files-from" || name == "page") {
                // An empty joined value is kept as the value, unlike with the one-letter options,
                // where an empty rest means the next argument.
                if (joined)
                    value = joined;
                else if (i + 1 < argc)
                    value = argv[++i];
                else
                    return usage_error("--" + std::string(name) + " needs a value");
                if (name == "files-from") {
                    settings.lists.push_back(value);
                } else if (std::strcmp(value, "html4") == 0) {
                    settings.form = PageForm::HTML4;
                } else if (std::strcmp(value, "xhtml") == 0) {
                    settings.form = PageForm::XHTML;
                } else {
                    return usage_error("--page " + std::string(value) + ": the forms are html4 and xhtml");
                }
            } else {
                return usage_error("unknown option --" + std::string(name));
            }
            continue;
        }

        // A cluster of one-letter options.
        for (const char* c = arg + 1; *c; ++c) {
            const char* value = nullptr;
            switch (*c) {
            // These two take no value: `continue` acts on the loop over the letters, whereas
            // `break` below leaves only the switch and goes on to use the value.
            case 'q': settings.quiet = true; continue;
            case '0': settings.nul_separated = true; continue;
            case 'o':
            case 'j':
            case 'f':
            case 'F':
                // In "-qj4" the q is done first, then j finds "4" behind it; in "-qj 4" nothing is
                // left, so the next argument is used.
                if (!next_value(c + 1, &value))
                    return usage_error(std::string("-") + *c + " needs a value");
                break;
            default: return usage_error(std::string("unknown option -") + *c);
            }
            if (*c == 'o') {
                settings.out_dir = value;
            } else if (*c == 'j') {
                if (!read_thread_count(value, settings.threads))
                    return usage_error(std::string("-j ") + value + ": not a number of threads");
            } else if (std::strcmp(value, "?") == 0) {
                return opt_show_table(stderr, *c == 'f' ? TableOrder::BY_KEYWORD : TableOrder::BY_VALUE) == 0
                           ? 0
                           : 1;
            } else if (*c == 'F') {
                settings.flags = opt_read_number(value);
            } else if (!opt_apply_list(value, &settings.flags)) {
                // An unknown keyword ends the run here, where leafsmith and inkpress print a
                // message and carry on.
                return usage_error(std::string("-f ") + value + ": unknown keyword (quire -f ? lists them)");
            }
            break; // the value took the rest of the argument
        }
    }

    // Checked only after the whole line is read, because a --files-from list alone is enough to
    // work on.
    if (settings.sources.empty() && settings.lists.empty())
        return usage_error("nothing to convert");
    return -1;
}

} // namespace quire
