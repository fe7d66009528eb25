// The block writer: walks the block tree in document order and writes each
// block's markup into the document's inline context, handing running text
// to the inline scanner.  Also the three document-level output operations.
//
// The walk recurses once per level of nesting (blocks -> block -> blocks);
// the compiler bounds the tree's depth (MAX_BLOCK_DEPTH), and the frames on
// this path hold only a few pointers, so the bound is safe under ASan too.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "blocks/blocks.hpp"
#include "core/core.hpp"
#include "html/html.hpp"
#include "inline/inline.hpp"

namespace varnel {
inline namespace v2 {

namespace {

constexpr std::string_view paragraph_open(int align) {
    switch (align) {
    case ALIGN_BARE: return "";
    case ALIGN_CENTER: return "<p style=\"text-align:center;\">";
    default: return "<p>";
    }
}

constexpr std::string_view paragraph_close(int align) { return align == ALIGN_BARE ? "" : "</p>"; }

void put_view(std::string_view text, InlineOutput* out) {
    inline_write(text.data(), static_cast<int>(text.size()), out);
}

void put_to_context(int ch, void* arg) { inline_putc(ch, static_cast<InlineContext*>(arg)); }

// An element's opening tag ("<name>", or "<name attributes>") and closing
// tag, stored straight into the output: block tags are many (every list
// item has one), and writing them in pieces cost more than a short item.
// Names are a few bytes, copied in a loop.
void put_open_tag(InlineOutput* out, std::string_view element, const char* attributes) {
    const std::size_t extra = attributes ? std::strlen(attributes) : 0;
    if (extra > 0x7fff0000u)
        throw std::bad_alloc();
    TextBuffer& b = out->output;
    buf_reserve(&b, static_cast<int>(element.size() + extra) + 3);
    char* at = b.text + b.size;
    *at++ = '<';
    for (char c : element)
        *at++ = c;
    if (attributes) {
        *at++ = ' ';
        at = std::copy_n(attributes, extra, at);
    }
    *at++ = '>';
    b.size = static_cast<int>(at - b.text);
}

void put_close_tag(InlineOutput* out, std::string_view element) {
    TextBuffer& b = out->output;
    buf_reserve(&b, static_cast<int>(element.size()) + 3);
    char* at = b.text + b.size;
    *at++ = '<';
    *at++ = '/';
    for (char c : element)
        *at++ = c;
    *at++ = '>';
    b.size = static_cast<int>(at - b.text);
}

// "<hN>" or "</hN>".
void put_heading_tag(InlineOutput* out, int level, bool closing) {
    if (level < 1 || level > 9) {
        inline_printf(out, closing ? "</h%d>" : "<h%d>", level);
        return;
    }
    const char tag[5] = {'<', '/', 'h', static_cast<char>('0' + level), '>'};
    if (closing)
        inline_write(tag, 5, out);
    else {
        inline_putc('<', out);
        inline_write(tag + 2, 3, out);
    }
}

} // namespace

void html_write_blocks(Block* first, std::string_view element, const char* attributes, InlineContext* ctx) {
    inline_flush(ctx);
    if (!element.empty())
        put_open_tag(ctx, element, attributes);
    inline_flush(ctx);
    Block* next = html_write_block(first, ctx);
    while (next) {
        inline_flush(ctx);
        inline_write("\n\n", 2, ctx);
        next = html_write_block(next, ctx);
    }
    if (!element.empty())
        put_close_tag(ctx, element);
    inline_flush(ctx);
}

// The writers of the single blocks, for html_write_block.
namespace {

// Lends a paragraph's bytes to the context's input for one scan, when the
// scanner can read them where they lie: the lines one after another in one
// piece, each ended by its terminator (a line feed in the input), none
// empty or ending in white space, so that the text it would be given is
// those bytes with the terminators between lines read as line feeds.  Most
// paragraphs are so, and are then not copied.  The terminators become line
// feeds while the lines are checked (undone at once when a line fails);
// the context's own input buffer comes back afterwards, however the scan
// ends.
class InPlaceParagraph {
  public:
    InPlaceParagraph(SourceLine* lines, InlineContext* context) : first_(lines), ctx_(context) {
        if (!first_ || ctx_->input.size != 0)
            return;
        SourceLine* line = first_;
        for (;; line = line->next) {
            if (line->size <= 0 || ch_space(static_cast<unsigned char>(line->text[line->size - 1])))
                break;
            const SourceLine* next = line->next;
            if (!next) {
                lend(line);
                return;
            }
            if (line->capacity <= line->size || next->text != line->text + line->size + 1 ||
                line->text[line->size] != 0)
                break;
            line->text[line->size] = '\n';
        }
        restore(line);
    }
    ~InPlaceParagraph() {
        if (!lent_)
            return;
        restore(nullptr);
        ctx_->input = own_;
        ctx_->input.size = 0;
    }
    bool lent() const { return lent_; }
    InPlaceParagraph(const InPlaceParagraph&) = delete;
    InPlaceParagraph& operator=(const InPlaceParagraph&) = delete;

  private:
    void lend(const SourceLine* last) {
        if (last->text + last->size - first_->text > 0x7fffffff) {
            restore(last);
            return;
        }
        own_ = ctx_->input;
        ctx_->input.text = first_->text;
        ctx_->input.size = static_cast<int>(last->text + last->size - first_->text);
        ctx_->input.capacity = 0; // the bytes stay the lines'
        lent_ = true;
    }
    // The terminators of the lines before `stop` back.
    void restore(const SourceLine* stop) {
        for (SourceLine* line = first_; line != stop && line->next; line = line->next)
            line->text[line->size] = 0;
    }

    SourceLine* first_;
    InlineContext* ctx_;
    TextBuffer own_{};
    bool lent_ = false;
};

// The paragraph's text as the scanner reads it, copied into the input.
void push_paragraph_lines(Block* block, InlineContext* ctx) {
    for (SourceLine* line = block->lines; line; line = line->next) {
        if (line->size == 0)
            continue;
        const bool more = line->next != nullptr;
        if (more && line->size > 2 && line->text[line->size - 1] == ' ' &&
            line->text[line->size - 2] == ' ') {
            inline_push_input(line->text, line->size - 2, ctx);
            const char mark[2] = {LINE_BREAK_MARK, '\n'};
            inline_push_input(mark, 2, ctx);
            continue;
        }
        line->size = trim_bytes(SPACE_BYTES, line->text, 0, line->size);
        inline_push_input(line->text, line->size, ctx);
        if (more)
            inline_push_input("\n", 1, ctx);
    }
}

void html_write_paragraph(Block* block, InlineContext* ctx) {
    const InPlaceParagraph in_place(block->lines, ctx);
    if (!in_place.lent())
        push_paragraph_lines(block, ctx);
    put_view(paragraph_open(block->align), ctx);
    inline_scan(ctx);
    put_view(paragraph_close(block->align), ctx);
}

void html_write_header(Block* block, InlineContext* ctx) {
    SourceLine* line = block->lines;
    if (ctx->flags & TOC) {
        inline_write("<a name=\"", 9, ctx);
        if (line)
            line_emit_chars_drawing(line->text, line->size, put_to_context, ctx, 1, ctx->random);
        inline_write("\"></a>\n", 7, ctx);
    }
    put_heading_tag(ctx, block->level, false);
    if (line) {
        inline_push_input(line->text, line->size, ctx);
        inline_scan(ctx);
    }
    put_heading_tag(ctx, block->level, true);
}

void html_write_code(SourceLine* line, InlineContext* ctx) {
    inline_write("<pre><code>", 11, ctx);
    int pending = 0;
    for (; line; line = line->next) {
        if (line->size <= line->indent) {
            ++pending;
            continue;
        }
        for (; pending > 0; --pending)
            inline_putc('\n', ctx);
        inline_put_code(ctx, line->text, line->size);
        inline_putc('\n', ctx);
    }
    inline_write("</code></pre>", 13, ctx);
}

void html_write_fence(const Block* block, InlineContext* ctx) {
    inline_write("<pre><code", 10, ctx);
    if (block->label) {
        inline_write(" class=\"language-", 17, ctx);
        for (const char* c = block->label; *c; ++c) {
            if (const char* entity = xml_entity_for(static_cast<unsigned char>(*c)))
                inline_puts(entity, ctx);
            else
                inline_putc(static_cast<unsigned char>(*c), ctx);
        }
        inline_putc('"', ctx);
    }
    inline_putc('>', ctx);
    // Every line as it stands: blank lines, first and last ones too, are content.
    for (const SourceLine* line = block->lines; line; line = line->next) {
        inline_put_code(ctx, line->text, line->size);
        inline_putc('\n', ctx);
    }
    inline_write("</code></pre>", 13, ctx);
}

void html_write_raw(SourceLine* line, InlineOutput* out) {
    int pending = 0;
    for (; line; line = line->next) {
        if (line->size == 0) {
            ++pending;
            continue;
        }
        for (; pending > 0; --pending)
            inline_putc('\n', out);
        inline_write(line->text, line->size, out);
        inline_putc('\n', out);
    }
}

} // namespace

Block* html_write_block(Block* block, InlineContext* ctx) {
    if (!block)
        return nullptr;
    switch (block->kind) {
    case BLOCK_NONE: break;
    case BLOCK_CODE: html_write_code(block->lines, ctx); break;
    case BLOCK_QUOTE:
        if (block->label)
            html_write_blocks(block->children, "div", block->label, ctx);
        else
            html_write_blocks(block->children, "blockquote", nullptr, ctx);
        break;
    case BLOCK_PARAGRAPH: html_write_paragraph(block, ctx); break;
    case BLOCK_HTML: html_write_raw(block->lines, ctx); break;
    case BLOCK_STYLE: break; // taken into the page head by the page writer
    case BLOCK_DEFLIST: html_write_dlist(block->children, ctx); break;
    case BLOCK_BULLET_LIST:
    case BLOCK_NUMBER_LIST:
    case BLOCK_ALPHA_LIST: html_write_list(block->kind, block->children, ctx); break;
    case BLOCK_LIST_ITEM: html_write_paragraph(block, ctx); break;
    case BLOCK_HEADER: html_write_header(block, ctx); break;
    case BLOCK_RULE: inline_write("<hr />", 6, ctx); break;
    case BLOCK_TABLE: html_write_table(block, ctx); break;
    case BLOCK_GROUP: html_write_blocks(block->children, {}, nullptr, ctx); break;
    case BLOCK_FENCED_CODE: html_write_fence(block, ctx); break;
    default: html_write_paragraph(block, ctx); break;
    }
    return block->next;
}

// ---------------------------------------------------------------- document output

namespace {

// Hands finished HTML to a stream while the body is written, for callers
// that release the document right after and never ask for the body again.
struct BodySink {
    std::FILE* stream; // null: the body stays in the output buffer
    bool cdata;

    void write(TextBuffer& out) const {
        if (cdata)
            xml_write_escaped(out.text, out.size, stream);
        else if (out.size > 0)
            std::fwrite(out.text, 1, static_cast<std::size_t>(out.size), stream);
        out.size = 0;
    }

    // Between blocks the output holds finished HTML only.  False once the
    // stream is in error: the rest of the body would go nowhere.
    bool drain(InlineContext* ctx) const {
        if (!stream)
            return true;
        inline_flush(ctx);
        if (ctx->output.size < 1 << 16)
            return true;
        write(ctx->output);
        return !std::ferror(stream);
    }
};

// Writes a chain as html_write_blocks does without an element, and releases
// each block once it is written: the body is fixed from then on, and its
// source lines would otherwise stay in memory beside it.  The groups of the
// top level are written the same way, one child at a time.  Style blocks
// stay, for a page head that collects them later.  False when the sink's
// stream failed: the blocks not written yet are left to doc_release.
bool write_releasing(Block** first, InlineContext* ctx, bool top, const BodySink& sink,
                     const InputStore* input = nullptr);

// Frees a block however its writing ends.
struct BlockRelease {
    Block* block;
    ~BlockRelease() { block_free(block); }
};

// A deferred group's blocks, each built, written and freed before the
// next is built: the same output as compiling the group whole and writing
// its children through write_releasing (false as it gives it).
bool write_streaming(Block* group, InlineContext* ctx, const BodySink& sink, const InputStore* input) {
    inline_flush(ctx);
    inline_flush(ctx);
    BlockStream stream(group, ctx->flags, input);
    bool separate = false;
    while (Block* block = stream.next()) {
        BlockRelease release{block};
        if (separate) {
            inline_flush(ctx);
            inline_write("\n\n", 2, ctx);
        }
        separate = true;
        html_write_block(block, ctx);
        if (!sink.drain(ctx))
            return false;
    }
    inline_flush(ctx);
    return true;
}

bool write_releasing(Block** first, InlineContext* ctx, bool top, const BodySink& sink,
                     const InputStore* input) {
    inline_flush(ctx);
    Block** link = first;
    bool separate = false;
    while (Block* block = *link) {
        if (separate) {
            inline_flush(ctx);
            inline_write("\n\n", 2, ctx);
        }
        separate = true;
        bool going = true;
        if (top && block_is_deferred_group(block))
            going = write_streaming(block, ctx, sink, input);
        else if (top && block->kind == BLOCK_GROUP)
            going = write_releasing(&block->children, ctx, false, sink);
        else
            html_write_block(block, ctx);
        going = going && sink.drain(ctx);
        if (block->kind == BLOCK_STYLE) {
            link = &block->next;
        } else {
            *link = block->next;
            block->next = nullptr;
            block_free(block);
        }
        if (!going)
            return false;
    }
    inline_flush(ctx);
    return true;
}

void generate(Document* doc, const BodySink& sink) {
    InlineContext* ctx = doc->context;
    BlockSlabScope slabs; // for the blocks of deferred groups
    if (write_releasing(&doc->tree, ctx, true, sink, doc->input) && (ctx->flags & FOOTNOTE))
        html_write_footnotes(ctx);
    doc->html_ready = 1;
}

} // namespace

int doc_generate_html(Document* doc, char** html) {
    // A body written while it was made is gone with its blocks: only a
    // failed consuming call leaves such a document to its caller.
    if (!doc || !doc->compiled || !doc->context || doc->body_streamed)
        return -1;
    InlineContext* ctx = doc->context;
    if (!doc->html_ready)
        generate(doc, BodySink{nullptr, false});
    TextBuffer& out = ctx->output;
    int n = out.size;
    // The terminator is stored once and counted in the buffer's size; the
    // body itself never holds a zero byte (reading drops them).
    if (out.size == 0 || out.text[out.size - 1] != 0)
        buf_putc(&out, 0);
    else
        --n;
    if (html)
        *html = out.text;
    return n;
}

int doc_write_html_buffered(Document* doc, std::FILE* stream) {
    char* html = nullptr;
    int n = doc_generate_html(doc, &html);
    if (n < 0 || !stream)
        return -1;
    if (doc->context->flags & CDATA)
        xml_write_escaped(html, n, stream);
    else if (n > 0)
        std::fwrite(html, 1, static_cast<std::size_t>(n), stream);
    std::fputc('\n', stream);
    return stream_status(stream, false);
}

int doc_write_html_once(Document* doc, std::FILE* stream) {
    if (!doc || !doc->compiled || !doc->context || !stream)
        return -1;
    if (doc->html_ready)
        return doc_write_html_buffered(doc, stream);
    const BodySink sink{stream, (doc->context->flags & CDATA) != 0};
    doc->body_streamed = 1;
    generate(doc, sink);
    sink.write(doc->context->output);
    std::fputc('\n', stream);
    return stream_status(stream, false);
}

int doc_write_html(Document* doc, std::FILE* stream) {
    return doc_write_html_buffered(doc, stream) == 0 ? stream_status(stream, true) : -1;
}

} // namespace v2
} // namespace varnel
