// Page assembly: a compiled document as a stand-alone XHTML 1.0 Strict
// page or as inkpress's HTML 4 page, and the style blocks that the XHTML
// page moves into its head.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/core.hpp"
#include "html/html.hpp"
#include "services/services.hpp"

namespace varnel {
inline namespace v2 {
namespace {

constexpr char XML_DECLARATION[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr char DOCTYPE_LINE[] = "<!DOCTYPE html  PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
                                "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n";
constexpr char HTML_LINE[] = "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\n";

static_assert(sizeof DOCTYPE_LINE - 1 == 111);
static_assert(sizeof HTML_LINE - 1 == 68);

// Appends the lines of every style block below `first`, in document order.
// The walk keeps its own stack: quotes nest as deep as the input says.
void gather_styles(const Block* first, TextBuffer* out) {
    std::vector<const Block*> pending;
    const Block* block = first;
    for (;;) {
        if (!block) {
            if (pending.empty())
                return;
            block = pending.back();
            pending.pop_back();
            continue;
        }
        if (block->kind == BLOCK_STYLE) {
            for (const SourceLine* line = block->lines; line; line = line->next) {
                buf_write(out, line->text, line->size);
                buf_putc(out, '\n');
            }
        }
        if (block->children) {
            if (block->next)
                pending.push_back(block->next);
            block = block->children;
        } else {
            block = block->next;
        }
    }
}

} // namespace

int page_collect_styles(const Document* doc, char** styles) {
    if (!styles || !doc || !doc->compiled)
        return -1;
    *styles = nullptr;
    TextBuffer text{};
    BufferGuard guard(&text);
    buf_reserve(&text, 200 - 100); // the growth rule adds 100: 200 bytes in all
    gather_styles(doc->tree, &text);
    if (text.size == 0)
        return 0;
    buf_terminate(&text);
    const int n = text.size;
    *styles = guard.hand_out();
    return n;
}

int page_write_styles(const Document* doc, std::FILE* stream) {
    if (!stream)
        return -1;
    char* styles = nullptr;
    int n = page_collect_styles(doc, &styles);
    if (n < 0)
        return -1;
    std::size_t written = 0;
    if (n > 0)
        written = std::fwrite(styles, 1, static_cast<std::size_t>(n), stream);
    std::free(styles);
    return n > 0 && written == static_cast<std::size_t>(n) ? n : -1;
}

namespace {

// The XHTML page of a document about to be released (its body is written
// without being kept).
int write_xhtml_page(Document* doc, FlagWord flags, std::FILE* stream) {
    // A document whose body went out once (a failed write) has none left.
    if (!stream || !doc || doc->body_streamed || !doc_compile_to_write(doc, flags))
        return -1;
    std::fputs(XML_DECLARATION, stream);
    std::fputs(DOCTYPE_LINE, stream);
    std::fputs(HTML_LINE, stream);
    std::fputs("<head>\n", stream);
    if (const char* title = doc_title(doc)) {
        // The title is taken as written, which lets raw HTML into the head;
        // a document compiled without raw HTML must not pass it there, and a
        // front matter's title is plain text, never markup.
        FlagWord compiled = doc->context ? doc->context->flags : 0;
        std::fputs("<title>", stream);
        if (((flags | compiled) & NO_HTML) || title == doc_matter_title(doc))
            xml_write_escaped(title, static_cast<int>(std::strlen(title)), stream);
        else
            std::fputs(title, stream);
        std::fputs("</title>\n", stream);
    }
    page_write_styles(doc, stream);
    std::fputs("</head>\n", stream);
    std::fputs("<body>\n", stream);
    const int body = doc_write_html_once(doc, stream); // the document is released next
    std::fputs("</body>\n", stream);
    std::fputs("</html>\n", stream);
    const int written = stream_status(stream, true);
    return body == 0 ? written : -1;
}

} // namespace

int page_write_xhtml(Document* doc, FlagWord flags, std::FILE* stream) {
    int result = write_xhtml_page(doc, flags, stream);
    if (result == 0)
        doc_release(doc);
    return result;
}

int page_write_xhtml(DocumentPtr&& doc, FlagWord flags, std::FILE* stream) {
    DocumentPtr held = std::move(doc); // released on every way out
    return write_xhtml_page(held.get(), flags, stream);
}

namespace {

// The HTML 4 page of a compiled document.  `once`: the document is
// released next, so its body goes out as it is made instead of being kept.
int write_html4_page(Document* doc, const Html4Parts& parts, std::FILE* stream, bool once) {
    if (!doc || !doc->compiled || !doc->context || doc->body_streamed || !stream)
        return -1;
    std::fprintf(stream,
                 "<!doctype html public \"-//W3C//DTD HTML 4.0 Transitional //EN\">\n<html>\n<head>\n"
                 "  <meta name=\"GENERATOR\" content=\"inkpress %s\">\n",
                 library_version);
    // No newline after this line: what follows continues it.
    std::fputs("  <meta http-equiv=\"Content-Type\"\n        content=\"text/html; charset-us-ascii\">",
               stream);
    for (std::size_t i = 0; i < parts.style_count; ++i)
        std::fprintf(stream,
                     "  <link rel=\"stylesheet\"\n        type=\"text/css\"\n        href=\"%s\" />\n",
                     parts.styles[i]);
    if (const char* title = doc_title(doc)) {
        std::fputs("  <title>", stream);
        if (title == doc_matter_title(doc)) // plain text, not Markdown
            xml_write_escaped(title, static_cast<int>(std::strlen(title)), stream);
        else
            doc_write_line_html(doc, title, static_cast<int>(std::strlen(title)), stream,
                                doc->context->flags);
        std::fputs("</title>\n", stream);
    }
    for (std::size_t i = 0; i < parts.header_count; ++i)
        std::fprintf(stream, "  %s\n", parts.headers[i]);
    std::fputs("</head>\n<body>\n", stream);
    const int body = once ? doc_write_html_once(doc, stream) : doc_write_html_buffered(doc, stream);
    for (std::size_t i = 0; i < parts.footer_count; ++i)
        std::fprintf(stream, "%s\n", parts.footers[i]);
    std::fputs("</body>\n</html>\n", stream);
    const int written = stream_status(stream, true);
    return body == 0 ? written : -1;
}

} // namespace

int page_write_html4(Document* doc, const Html4Parts& parts, std::FILE* stream) {
    return write_html4_page(doc, parts, stream, false);
}

int page_write_html4(DocumentPtr&& doc, FlagWord flags, const Html4Parts& parts, std::FILE* stream) {
    DocumentPtr held = std::move(doc); // released on every way out
    if (!stream || !doc_compile_to_write(held.get(), flags))
        return -1;
    return write_html4_page(held.get(), parts, stream, true);
}

} // namespace v2
} // namespace varnel
