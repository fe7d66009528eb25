// inkpress: one Markdown file to an HTML 4 page file beside it (or to a
// named destination, or standard input to standard output), with a
// generator line, style sheet links, title, head and footer lines.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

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
};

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
        else
            break;
        if (i + 1 >= argc)
            usage();
        list->add(argv[i + 1]);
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

struct Streams {
    std::FILE* in = stdin;
    std::FILE* out = stdout;
    const char* in_name = "stdin";
    const char* out_name = "standard output";
    char* owned[2] = {nullptr, nullptr}; // the name buffers, freed at the end
};

// Opens the source (trying "<name>.text" when the name as typed fails) and
// creates the output file named after the destination or the source.
Streams open_files(const Request& req) {
    const char* base = req.dest ? req.dest : req.source;
    std::size_t source_len = std::strlen(req.source);
    std::size_t base_len = std::strlen(base);
    // The names stay with the streams opened under them until the end.
    char* source_name = static_cast<char*>(std::malloc(source_len + 6));
    char* out_name = static_cast<char*>(std::malloc(base_len + 6));
    if (!source_name || !out_name)
        fatal("out of memory allocating name buffers");

    Streams s;
    std::memcpy(source_name, req.source, source_len + 1);
    s.in = std::fopen(source_name, "r");
    if (!s.in) {
        std::memcpy(source_name + source_len, ".text", 6);
        s.in = std::fopen(source_name, "r");
        if (!s.in)
            fatal("can't open either %s or %s", req.source, source_name);
    }
    s.in_name = source_name;

    // The base is the destination as typed, or the source as opened, which
    // may have gained ".text"; its room then suffices for the cut name.
    if (!req.dest) {
        char* grown = static_cast<char*>(std::realloc(out_name, std::strlen(source_name) + 6));
        if (!grown)
            fatal("out of memory allocating name buffers");
        out_name = grown;
        base = source_name;
    }
    std::strcpy(out_name, base);
    cut_extension(out_name);
    std::strcat(out_name, ".html");

    // Creating the output truncates it; if it is the source, the source
    // would be gone before it is read.
    if (same_file(s.in, out_name))
        fatal("output file %s is the source; not overwriting it", out_name);
    s.out = std::fopen(out_name, "w");
    if (!s.out)
        fatal("can't write to %s", out_name);
    s.out_name = out_name;
    s.owned[0] = source_name;
    s.owned[1] = out_name;
    return s;
}

// A page that did not reach its file in full must not pass for a success.
void finish_output(std::FILE* out, const char* name) {
    errno = 0;
    bool failed = std::fflush(out) != 0;
    failed = std::ferror(out) != 0 || failed;
    int reason = errno;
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

int run(int argc, char** argv) {
    using namespace varnel;
    if (argc > 0 && argv[0] && argv[0][0]) {
        const char* slash = std::strrchr(argv[0], '/');
        program_name = slash && slash[1] ? slash + 1 : argv[0];
    }
    Request req = parse_command_line(argc, argv);
    Streams s;
    if (req.source)
        s = open_files(req);

    Document* doc = doc_read_stream(s.in, 0);
    if (!doc || std::ferror(s.in)) { // a read error would pass for a short source
        doc_release(doc);
        fatal("can't read %s", s.in_name);
    }
    epoch_apply(doc, epoch_from_environment(program_name));
    if (!doc_compile(doc, 0))
        fatal("couldn't compile input");
    Html4Parts parts;
    parts.styles = req.styles.values.data();
    parts.style_count = req.styles.values.size();
    parts.headers = req.headers.values.data();
    parts.header_count = req.headers.values.size();
    parts.footers = req.footers.values.data();
    parts.footer_count = req.footers.values.size();
    page_write_html4(doc, parts, s.out);
    doc_release(doc);
    finish_output(s.out, s.out_name);
    if (s.in != stdin)
        std::fclose(s.in);
    std::free(s.owned[0]);
    std::free(s.owned[1]);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // A reader that goes away early is a write error like any other: it is
    // reported and ends the run with status 1 instead of a silent signal.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", program_name);
        return 1;
    }
}
