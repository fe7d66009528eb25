// Converts a Markdown file to an HTML fragment on standard output with the
// C++ interface: the title block (if any) as a heading, then the body with
// tables of contents, footnotes and autolinks switched on.
//
//   convert-cpp notes.md > notes.html
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <varnel/varnel.hpp>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s file.md\n", argv[0]);
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    // DocumentPtr releases the document however main is left.
    varnel::DocumentPtr doc(varnel::doc_read_stream(in, 0));
    std::fclose(in);
    if (!doc) {
        std::fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    varnel::doc_compile(doc.get(), varnel::FLAG_TOC | varnel::FLAG_FOOTNOTE | varnel::FLAG_AUTOLINK);

    // The title is inline Markdown: render it on its own.
    if (const char* title = varnel::doc_title(doc.get())) {
        char* html = nullptr;
        int n = varnel::line_html_string(title, static_cast<int>(std::strlen(title)), &html, 0);
        if (n > 0) {
            std::printf("<h1 class=\"title\">%s</h1>\n", html);
            std::free(html); // line_html_string's result belongs to us
        }
    }

    // The body belongs to the document: no free.
    char* body = nullptr;
    int n = varnel::doc_generate_html(doc.get(), &body);
    if (n < 0) {
        return 1;
    }
    std::fwrite(body, 1, static_cast<std::size_t>(n), stdout);
    std::putchar('\n');
    // What we wrote ourselves is checked once, at the end.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::perror("writing the page");
        return 1;
    }
    return 0;
}
