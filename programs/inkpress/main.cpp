// inkpress: one Markdown file to an HTML 4 page file beside it (or to a
// named destination or folder, or standard input to standard output), with
// a generator line, style sheet links, title, head and footer lines.  A
// page file is replaced only by a complete page.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/reproducible.hpp"
#include "varnel/varnel.hpp"

namespace {

const char* program_name = "inkpress";

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: %s [opts] source [dest]\n", program_name);
    std::exit(1);
}

[[noreturn]] __attribute__((format(printf, 1, 2))) void fatal(const char* format, ...) {
    std::fprintf(stderr, "%s: ", program_name);
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::exit(1);
}

// A page that did not reach its file in full must not pass for a success.
// `write_error` is the errno value a write the library reported failed left
// behind (its flush may have emptied the buffer since).
void finish_output(std::FILE* out, const char* name, int write_error = 0) {
    errno = 0;
    bool failed = std::fflush(out) != 0;
    failed = std::ferror(out) != 0 || failed;
    int reason = write_error ? write_error : errno;
    if (std::fclose(out) != 0 && !failed) {
        failed = true;
        reason = errno;
    }
    if (!failed)
        return;
    if (reason)
        fatal("error writing %s: %s", name, std::strerror(reason));
    fatal("error writing %s", name);
}

[[noreturn]] void help() {
    std::printf("usage: %s [opts] source [dest]\n"
                "Converts a Markdown file to an HTML 4 page file named after dest, or else\n"
                "after source, with the extension replaced by .html; with no file names,\n"
                "standard input to standard output.  Options come first, each with one value\n"
                "but for the last two:\n"
                "  -css URL       add a style sheet link to the head\n"
                "  -header TEXT   add a line to the head, after the title\n"
                "  -footer TEXT   add a line after the body\n"
                "  -f LIST        switch features on or off by keyword (-f '?' lists them)\n"
                "  -F NUMBER      replace the whole flag word (-F '?' lists the bits)\n"
                "  --help         print this help and exit\n"
                "  --version      print the version and exit\n",
                program_name);
    finish_output(stdout, "standard output");
    std::exit(0);
}

// Option values in command-line order; room grows 100 entries at a time.
struct ValueList {
    std::vector<const char*> values;
    void add(const char* value) {
        if (values.size() == values.capacity())
            values.reserve(values.capacity() + 100);
        values.push_back(value);
    }
};

// Everything the page needs from the command line.
struct Request {
    ValueList styles;  // -css
    ValueList headers; // -header
    ValueList footers; // -footer
    const char* source = nullptr;
    const char* dest = nullptr;
    varnel::FlagWord flags = 0; // -f and -F, as leafsmith takes them
};

// -f and -F: "?" lists the keywords and ends the run.
void apply_flag_option(Request& req, bool number, const char* value) {
    using namespace varnel;
    if (std::strcmp(value, "?") == 0) {
        const TableOrder order = number ? TableOrder::BY_VALUE : TableOrder::BY_KEYWORD;
        std::exit(opt_show_table(stderr, order) == 0 ? 0 : 1);
    }
    if (number)
        req.flags = opt_read_number(value);
    else if (!opt_apply_list(value, &req.flags))
        std::fprintf(stderr, "unknown option <%s>\n", value);
}

Request parse_command_line(int argc, char** argv) {
    Request req;
    int i = 1;
    while (i < argc) {
        ValueList* list = nullptr;
        if (std::strcmp(argv[i], "-css") == 0)
            list = &req.styles;
        else if (std::strcmp(argv[i], "-header") == 0)
            list = &req.headers;
        else if (std::strcmp(argv[i], "-footer") == 0)
            list = &req.footers;
        else if (std::strcmp(argv[i], "--help") == 0)
            help();
        else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s: varnel %s\n", program_name, varnel::library_version);
            finish_output(stdout, "standard output");
            std::exit(0);
        } else if (std::strcmp(argv[i], "-f") != 0 && std::strcmp(argv[i], "-F") != 0)
            break;
        if (i + 1 >= argc)
            usage();
        if (list)
            list->add(argv[i + 1]);
        else
            apply_flag_option(req, argv[i][1] == 'F', argv[i + 1]);
        i += 2;
    }
    int operands = argc - i;
    if (operands > 2)
        usage();
    if (operands >= 1)
        req.source = argv[i];
    if (operands == 2)
        req.dest = argv[i + 1];
    return req;
}

// Cuts the extension of the name's last path component (the last "." after
// the last "/"), so a dot in a directory name never moves the output.
void cut_extension(char* name) {
    char* base = std::strrchr(name, '/');
    base = base ? base + 1 : name;
    if (char* dot = std::strrchr(base, '.'))
        *dot = '\0';
}

bool same_file(std::FILE* opened, const char* name) {
    struct stat a, b;
    return fstat(fileno(opened), &a) == 0 && stat(name, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// The name buffers, freed at the end.
struct Names {
    char* source = nullptr; // the source as opened (maybe with ".text")
    char* output = nullptr; // the page's file
    Names() = default;
    Names(const Names&) = delete;
    Names& operator=(const Names&) = delete;
    ~Names() {
        std::free(source);
        std::free(output);
    }
};

bool names_a_folder(const char* name) {
    std::size_t n = std::strlen(name);
    return n > 0 && name[n - 1] == '/';
}

// Opens the source, trying "<name>.text" when the name as typed fails, and
// forms the output name from the destination or the source as opened: a
// destination ending in "/" is a folder that receives the source's last
// path component.  Nothing is created yet.
std::FILE* open_source(const Request& req, Names& names) {
    std::size_t source_len = std::strlen(req.source);
    std::size_t dest_len = req.dest ? std::strlen(req.dest) : 0;
    names.source = static_cast<char*>(std::malloc(source_len + 6));
    // Room for the longest: a folder, the source with ".text", ".html".
    names.output = static_cast<char*>(std::malloc(dest_len + source_len + 5 + 6));
    if (!names.source || !names.output)
        fatal("out of memory allocating name buffers");

    std::memcpy(names.source, req.source, source_len + 1);
    std::FILE* in = std::fopen(names.source, "r");
    if (!in) {
        std::memcpy(names.source + source_len, ".text", 6);
        in = std::fopen(names.source, "r");
        if (!in)
            fatal("can't open either %s or %s", req.source, names.source);
    }

    // Each piece is copied with its terminator into the room sized above.
    char* out = names.output;
    std::size_t at = 0;
    auto append = [&](const char* text) {
        const std::size_t n = std::strlen(text);
        std::memcpy(out + at, text, n + 1);
        at += n;
    };
    if (req.dest && names_a_folder(req.dest)) {
        const char* last = std::strrchr(names.source, '/');
        append(req.dest);
        append(last ? last + 1 : names.source);
    } else {
        append(req.dest ? req.dest : names.source);
    }
    cut_extension(out);
    at = std::strlen(out);
    append(".html");
    return in;
}

// Reads the whole source (no document after a read error).
varnel::Document* read_source(std::FILE* in, const char* name, varnel::FlagWord flags) {
    varnel::Document* doc = varnel::doc_read_stream(in, flags);
    if (!doc)
        fatal("can't read %s", name);
    return doc;
}

// Compiles the document, writes its page and releases it: the body goes
// out as it is made, never held whole.  0, or -1 after a failed write.
int write_page(const Request& req, varnel::Document* doc, std::FILE* out) {
    varnel::Html4Parts parts;
    parts.styles = req.styles.values.data();
    parts.style_count = req.styles.values.size();
    parts.headers = req.headers.values.data();
    parts.header_count = req.headers.values.size();
    parts.footers = req.footers.values.data();
    parts.footer_count = req.footers.values.size();
    return varnel::page_write_html4(varnel::DocumentPtr(doc), req.flags, parts, out);
}

int run(int argc, char** argv) {
    using namespace varnel;
    if (argc > 0 && argv[0] && argv[0][0]) {
        const char* slash = std::strrchr(argv[0], '/');
        program_name = slash && slash[1] ? slash + 1 : argv[0];
    }
    Request req = parse_command_line(argc, argv);
    if (!req.source) {
        Document* doc = read_source(stdin, "stdin", req.flags);
        epoch_apply(doc, epoch_from_environment(program_name));
        errno = 0;
        const int write_error = write_page(req, doc, stdout) == 0 ? 0 : errno;
        finish_output(stdout, "standard output", write_error);
        return 0;
    }

    // The whole source is read before anything is created, and the page
    // replaces its file only once complete: a failed run leaves an earlier
    // page as it was.
    Names names;
    std::FILE* in = open_source(req, names);
    if (same_file(in, names.output))
        fatal("output file %s is the source; not overwriting it", names.output);
    Document* doc = read_source(in, names.source, req.flags);
    std::fclose(in);
    epoch_apply(doc, epoch_from_environment(program_name));

    AtomicFile page;
    if (atomic_file_open(page, names.output) != 0)
        fatal("can't write to %s", names.output);
    const int written = write_page(req, doc, page.stream);
    if (written != 0) {
        const int reason = page.error ? page.error : EIO;
        atomic_file_abandon(page); // the earlier page stays
        fatal("error writing %s: %s", names.output, std::strerror(reason));
    }
    if (int reason = atomic_file_commit(page))
        fatal("error writing %s: %s", names.output, std::strerror(reason));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // A reader that goes away early is a write error like any other: it is
    // reported and ends the run with status 1 instead of a silent signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Likewise a file size limit: the write fails, the page is abandoned.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", program_name);
        return 1;
    }
}
