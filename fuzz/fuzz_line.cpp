// Fuzz target: line rendering.  The first four input bytes are the flag
// word (little-endian), the rest is one piece of inline Markdown.  Checks
// what callers rely on: line_html_string's result and terminator, and that
// the label form of line_emit_chars yields a usable anchor name that is the
// text-only rendering with its bytes mapped, and under NO_HTML the HTML holds
// only the renderer's own elements.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "html/html.hpp"
#include "markup_check.hpp"
#include "varnel/varnel.hpp"

namespace {

using namespace varnel;

void collect(int ch, void* arg) {
    if (ch < 0 || ch > 255)
        __builtin_trap();
    static_cast<std::string*>(arg)->push_back(static_cast<char>(ch));
}

bool name_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ':' || c == '.';
}

// Line rendering mangles e-mail addresses with the process-wide generator,
// so two renderings of one address mix decimal and hexadecimal references
// differently.  Comparisons between renderings first write every numeric
// reference in one form.
std::string same_form(const std::string& html) {
    std::string out;
    for (std::size_t i = 0; i < html.size();) {
        if (html.compare(i, 2, "&#") == 0) {
            const bool hex = i + 2 < html.size() && html[i + 2] == 'x';
            std::size_t k = i + (hex ? 3 : 2);
            unsigned long value = 0;
            std::size_t digits = 0;
            for (; k < html.size() && digits < 8; ++k, ++digits) {
                const char c = html[k];
                int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
                if (d < 0)
                    break;
                value = value * (hex ? 16 : 10) + static_cast<unsigned long>(d);
            }
            if (digits > 0 && k < html.size() && html[k] == ';') {
                out += "&#" + std::to_string(value) + ";";
                i = k + 1;
                continue;
            }
        }
        out += html[i++];
    }
    return out;
}

// True when the rendering may hold mangled references (so that two
// renderings of the text need not match byte for byte).
bool may_mangle(const std::string& html) { return html.find("&#") != std::string::npos; }

std::string render(const char* text, int size, FlagWord flags) {
    char* html = nullptr;
    int n = line_html_string(text, size, &html, flags);
    if (n == -1) {
        if (html)
            __builtin_trap();
        return {};
    }
    if (n <= 0 || !html || html[n] != 0)
        __builtin_trap();
    std::string out(html, static_cast<std::size_t>(n));
    std::free(html);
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

    // Bits 28 to 31 never reach the renderer.
    std::string html = render(text, n, flags);
    if ((flags & NO_HTML) && !fuzz::only_own_markup(html))
        __builtin_trap(); // no input smuggles markup past NO_HTML
    if ((flags & ~FLAG_MASK) && same_form(render(text, n, flags & FLAG_MASK)) != same_form(html))
        __builtin_trap();

    std::string plain;
    line_emit_chars(text, n, collect, &plain, 0);
    if (same_form(plain) != same_form(render(text, n, TEXT_ONLY)))
        __builtin_trap();

    std::string label;
    line_emit_chars(text, n, collect, &label, 1);
    if (plain.empty() != label.empty())
        __builtin_trap();
    // The label is another rendering: byte for byte only without mangling.
    if (!label.empty() && !may_mangle(plain)) {
        std::size_t skip = 0;
        unsigned char first = static_cast<unsigned char>(plain[0]);
        bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
        if (!letter) {
            if (label[0] != 'L')
                __builtin_trap();
            skip = 1;
        }
        if (label.size() != plain.size() + skip)
            __builtin_trap();
        for (std::size_t i = 0; i < plain.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(plain[i]);
            char want = name_byte(c) ? static_cast<char>(c) : '.';
            if (label[i + skip] != want)
                __builtin_trap();
        }
    }

    TextBuffer buffer{};
    buf_append_inline(&buffer, text, n);
    if (buffer.size < 0 || buffer.size > buffer.capacity)
        __builtin_trap();
    std::free(buffer.text);
    return 0;
}
