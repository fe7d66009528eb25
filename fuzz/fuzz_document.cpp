// Fuzz target: whole-document conversion.  The first four input bytes are
// the flag word (little-endian); the rest is the Markdown document.  The
// body goes through read, compile, generate and release; the same text
// then goes through the XHTML page writer into a memory stream.  Bits 28
// and 29 of the flag word, which the library ignores, switch on link hooks
// and a footnote prefix so that those paths are exercised too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "blocks/blocks.hpp"
#include "markup_check.hpp"
#include "varnel/varnel.hpp"

namespace {

using namespace varnel;

constexpr FlagWord USE_HOOKS = 0x10000000;
constexpr FlagWord USE_PREFIX = 0x20000000;

struct HookCounts {
    int handed_out;
    int freed;
};

char* copy_text(const char* prefix, const char* text, int size) {
    std::size_t n = std::strlen(prefix);
    char* out = static_cast<char*>(std::malloc(n + static_cast<std::size_t>(size) + 1));
    std::memcpy(out, prefix, n);
    std::memcpy(out + n, text, static_cast<std::size_t>(size));
    out[n + static_cast<std::size_t>(size)] = 0;
    return out;
}

// Rewrites every other target and leaves the rest alone (null), so both
// results of the hook are taken.
char* url_hook(const char* text, int size, void* data) {
    auto* counts = static_cast<HookCounts*>(data);
    if (size < 0)
        __builtin_trap();
    if (size % 2)
        return nullptr;
    ++counts->handed_out;
    return copy_text("https://base.example/", text, size);
}

char* attribute_hook(const char* text, int size, void* data) {
    auto* counts = static_cast<HookCounts*>(data);
    if (size < 0)
        __builtin_trap();
    if (size % 3 == 1)
        return nullptr;
    ++counts->handed_out;
    return copy_text("rel=\"nofollow\" data-first=", text, size > 0 ? 1 : 0);
}

void free_hook(char* text, void* data) {
    ++static_cast<HookCounts*>(data)->freed;
    std::free(text);
}

void convert_body(const char* text, int size, FlagWord flags) {
    Document* doc = doc_read_string(text, size, flags);
    if (!doc)
        return;
    HookCounts counts{0, 0};
    if (flags & USE_HOOKS) {
        doc_set_hook_data(doc, &counts);
        doc_set_url_hook(doc, url_hook);
        doc_set_attribute_hook(doc, attribute_hook);
        doc_set_free_hook(doc, free_hook);
    }
    if (flags & USE_PREFIX)
        doc_set_note_prefix(doc, "n-");
    if (!doc_compile(doc, flags))
        __builtin_trap();
    char* html = nullptr;
    int length = doc_generate_html(doc, &html);
    if (length < 0 || !html || html[length] != 0 || std::memchr(html, 0, static_cast<std::size_t>(length)))
        __builtin_trap(); // a terminated text without stray zero bytes
    if ((flags & NO_HTML) && !(flags & USE_HOOKS) && !fuzz::only_own_markup(std::string_view(html, length)))
        __builtin_trap();
    // A second generation hands out the same body.
    char* again = nullptr;
    if (doc_generate_html(doc, &again) != length || again != html)
        __builtin_trap();
    char* styles = nullptr;
    int styles_length = page_collect_styles(doc, &styles);
    if (styles_length < 0 || (styles_length == 0) != (styles == nullptr))
        __builtin_trap();
    std::free(styles);
    (void)doc_title(doc);
    (void)doc_author(doc);
    (void)doc_date(doc);
    doc_release(doc);
    if (counts.handed_out != counts.freed)
        __builtin_trap(); // every text a hook handed out is freed exactly once
}

void write_page(const char* text, int size, FlagWord flags) {
    char* page = nullptr;
    std::size_t page_size = 0;
    std::FILE* stream = open_memstream(&page, &page_size);
    if (!stream)
        return;
    Document* doc = doc_read_string(text, size, flags);
    if (doc && page_write_xhtml(doc, flags, stream) != 0)
        __builtin_trap();
    std::fclose(stream);
    std::free(page);
}

// The body as doc_convert writes it, compiled while it is written with
// lines made `window` at a time (0: whole, through doc_compile first).
std::string body_of(const char* text, int size, FlagWord flags, int window) {
    char* body = nullptr;
    std::size_t body_size = 0;
    std::FILE* stream = open_memstream(&body, &body_size);
    if (!stream)
        return {};
    Document* doc = doc_read_string(text, size, flags);
    if (doc) {
        doc_set_seed(doc, 7); // the same mangling in both
        if (window == 0 && !doc_compile(doc, flags))
            __builtin_trap();
        block_stream_window(window);
        const int result = doc_convert(doc, stream, flags);
        block_stream_window(0);
        if (result != 0)
            __builtin_trap();
    }
    std::fclose(stream);
    std::string out(body, body_size);
    std::free(body);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FlagWord flags = 0;
    if (size >= 4) {
        flags = static_cast<FlagWord>(data[0]) | static_cast<FlagWord>(data[1]) << 8 |
                static_cast<FlagWord>(data[2]) << 16 | static_cast<FlagWord>(data[3]) << 24;
        data += 4;
        size -= 4;
    }
    const char* text = reinterpret_cast<const char*>(data);
    int n = static_cast<int>(size);
    convert_body(text, n, flags);
    write_page(text, n, flags);
    // Compiled while written, a few lines at a time: the same body.
    if (body_of(text, n, flags, 1 + static_cast<int>(size % 4)) != body_of(text, n, flags, 0))
        __builtin_trap();
    return 0;
}
