// leafsmith: one Markdown document (a file or standard input) to a complete
// XHTML page on standard output, under a flag word built from
// MARKDOWN_FLAGS, -F and -f.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/reproducible.hpp"
#include "varnel/varnel.hpp"

namespace {

constexpr char PROGRAM_NAME[] = "leafsmith";

constexpr char USAGE_FORMAT[] = "usage: %s [-V] [-F bitmap] [-f {+-}flags] [file]\n";

[[noreturn]] void usage() {
    std::fprintf(stderr, USAGE_FORMAT, PROGRAM_NAME);
    std::exit(1);
}

void help() {
    std::printf(USAGE_FORMAT, PROGRAM_NAME);
    std::fputs("Converts a Markdown document (the file, or standard input) to an XHTML page\n"
               "on standard output.  The flag word starts from MARKDOWN_FLAGS, when set.\n"
               "  -f LIST      switch features on or off by keyword: toc,nohtml,-style\n"
               "  -f '?'       list the keywords by name and exit\n"
               "  -F NUMBER    replace the whole flag word (0x1000, 4096, 010)\n"
               "  -F '?'       list the keywords by bit value and exit\n"
               "  -V           print the version and exit; -VV also lists the flags\n"
               "  --help       print this help and exit\n"
               "  --version    print the version and exit\n",
               stdout);
}

// The long options, matched whole: getopt_long would also take "--he".
enum : int { OPT_HELP = 0x100, OPT_VERSION };
constexpr option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

// A page that did not reach its destination in full is a failure, not a
// success: flush and close standard output and say why it failed.
// `write_error` is the errno value a write the library reported failed
// left behind (its flush may have emptied the buffer since).
int finish_output(int status, int write_error = 0) {
    errno = 0;
    bool failed = std::fflush(stdout) != 0;
    failed = std::ferror(stdout) != 0 || failed;
    int reason = write_error ? write_error : errno;
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        reason = errno;
    }
    if (!failed)
        return status;
    if (reason)
        std::fprintf(stderr, "%s: error writing output: %s\n", PROGRAM_NAME, std::strerror(reason));
    else
        std::fprintf(stderr, "%s: error writing output\n", PROGRAM_NAME);
    return 1;
}

int run(int argc, char** argv) {
    using namespace varnel;
    FlagWord flags = 0;
    int version_count = 0;

    if (const char* start = std::getenv("MARKDOWN_FLAGS"))
        flags = opt_read_number(start);

    int opt;
    while ((opt = getopt_long(argc, argv, "F:f:V", LONG_OPTIONS, nullptr)) != -1) {
        if ((opt == OPT_HELP || opt == OPT_VERSION) &&
            std::strcmp(argv[optind - 1], opt == OPT_HELP ? "--help" : "--version") != 0) {
            std::fprintf(stderr, "%s: unrecognized option '%s'\n", PROGRAM_NAME, argv[optind - 1]);
            usage();
        }
        switch (opt) {
        case OPT_HELP: help(); return finish_output(0);
        case OPT_VERSION:
            std::printf("%s: varnel %s\n", PROGRAM_NAME, library_version);
            return finish_output(0);
        case 'V': ++version_count; break;
        case 'F':
            if (std::strcmp(optarg, "?") == 0)
                return opt_show_table(stderr, TableOrder::BY_VALUE) == 0 ? 0 : 1;
            flags = opt_read_number(optarg);
            break;
        case 'f':
            if (std::strcmp(optarg, "?") == 0)
                return opt_show_table(stderr, TableOrder::BY_KEYWORD) == 0 ? 0 : 1;
            if (!opt_apply_list(optarg, &flags))
                std::fprintf(stderr, "unknown option <%s>\n", optarg);
            break;
        default: usage();
        }
    }

    if (version_count > 0) {
        std::printf("%s: varnel %s", PROGRAM_NAME, library_version);
        if (version_count > 1)
            flags_write_list(stdout, flags, 0);
        std::putchar('\n');
        return finish_output(0);
    }

    const char* source = optind < argc ? argv[optind] : nullptr;
    if (source && !std::freopen(source, "r", stdin)) {
        std::perror(source);
        return 1;
    }
    errno = 0;
    Document* doc = doc_read_stream(stdin, flags);
    if (!doc) {
        // No document: the input could not be read, or was too large to hold.
        int reason = errno ? errno : std::ferror(stdin) ? EIO : EFBIG;
        errno = reason;
        std::perror(source ? source : "stdin");
        return 1;
    }
    epoch_apply(doc, epoch_from_environment(PROGRAM_NAME));
    // The page writer releases the document, also when a write fails.
    errno = 0;
    if (page_write_xhtml(DocumentPtr(doc), flags, stdout) != 0)
        return finish_output(1, errno);
    return finish_output(0);
}

} // namespace

int main(int argc, char** argv) {
    // A reader that goes away early is a write error like any other: it is
    // reported and ends the run with status 1 instead of a silent signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Likewise a file size limit on the page's file: the write fails.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", PROGRAM_NAME);
        return 1;
    }
}
