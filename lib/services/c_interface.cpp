// The C interface of varnel.h: extern "C" wrappers over the C++ operations.
// Each wrapper is the C++ call inside a guard that turns std::bad_alloc into
// the failure value documented in varnel.h, so no exception crosses into C.
#include <cstddef>
#include <new>

// The C declarations are the library's exported interface in a shared build
// (compiled with hidden visibility by default).
#pragma GCC visibility push(default)
#include "varnel/varnel.h"
#pragma GCC visibility pop

#include "services/services.hpp"
#include "varnel/varnel.hpp"

namespace {

using varnel::Document;

// The C flag constants are the C++ ones under another name.
static_assert(VARNEL_NO_LINKS == varnel::NO_LINKS && VARNEL_NO_IMAGE == varnel::NO_IMAGE &&
              VARNEL_NO_PANTS == varnel::NO_PANTS && VARNEL_NO_HTML == varnel::NO_HTML &&
              VARNEL_STRICT == varnel::STRICT && VARNEL_TAGTEXT == varnel::TAGTEXT &&
              VARNEL_NO_EXT == varnel::NO_EXT && VARNEL_CDATA == varnel::CDATA &&
              VARNEL_NO_SUPERSCRIPT == varnel::NO_SUPERSCRIPT && VARNEL_NO_RELAXED == varnel::NO_RELAXED &&
              VARNEL_NO_TABLES == varnel::NO_TABLES && VARNEL_NO_STRIKETHROUGH == varnel::NO_STRIKETHROUGH &&
              VARNEL_TOC == varnel::TOC && VARNEL_VNL_1_COMPAT == varnel::VNL_1_COMPAT &&
              VARNEL_AUTOLINK == varnel::AUTOLINK && VARNEL_SAFELINK == varnel::SAFELINK &&
              VARNEL_NO_HEADER == varnel::NO_HEADER && VARNEL_TABSTOP == varnel::TABSTOP &&
              VARNEL_NO_DIVQUOTE == varnel::NO_DIVQUOTE && VARNEL_NO_ALPHALIST == varnel::NO_ALPHALIST &&
              VARNEL_NO_DLIST == varnel::NO_DLIST && VARNEL_FOOTNOTE == varnel::FOOTNOTE &&
              VARNEL_NO_STYLE == varnel::NO_STYLE && VARNEL_FENCED_CODE == varnel::FENCED_CODE &&
              VARNEL_FRONT_MATTER == varnel::FRONT_MATTER);
// Flag words cross this interface by value, and varnel_opt_apply_list passes the caller's
// varnel_flags pointer straight on to be written as a FlagWord, so a difference in width would
// drop bits or write past the caller's variable.
static_assert(sizeof(varnel_flags) == sizeof(varnel::FlagWord));

// The C keyword row is the C++ one under another name.
static_assert(sizeof(varnel_flag_option) == sizeof(varnel::FlagOption) &&
              offsetof(varnel_flag_option, name) == offsetof(varnel::FlagOption, name) &&
              offsetof(varnel_flag_option, description) == offsetof(varnel::FlagOption, description) &&
              offsetof(varnel_flag_option, inverted) == offsetof(varnel::FlagOption, inverted) &&
              offsetof(varnel_flag_option, hidden) == offsetof(varnel::FlagOption, hidden) &&
              offsetof(varnel_flag_option, says_enable) == offsetof(varnel::FlagOption, says_enable) &&
              offsetof(varnel_flag_option, flag) == offsetof(varnel::FlagOption, flag));

// varnel_document is never defined: a handle is a Document under another name.
Document* doc_of(varnel_document* doc) { return reinterpret_cast<Document*>(doc); }
// The const overload keeps a read-only handle read-only: a wrapper that takes a const
// varnel_document cannot reach an operation that needs a Document it may change.
const Document* doc_of(const varnel_document* doc) { return reinterpret_cast<const Document*>(doc); }
// A null pointer stays null through the cast, so a read that returns no document reaches the C
// caller as NULL.
varnel_document* handle_of(Document* doc) { return reinterpret_cast<varnel_document*>(doc); }

// noexcept: anything but an allocation failure is a defect and ends the
// program here rather than unwinding through C frames.
template <typename R, typename F> R guarded(R failure, F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        // The body has unwound by the time this returns, so destructors inside the operation have
        // already run, such as the DocumentPtr in read_new that holds a half-read document.
        return failure;
    }
}

// With no return value there is nothing to carry the failure, so an allocation failure ends here
// and the caller is not told.
template <typename F> void guarded_void(F&& body) noexcept {
    try {
        body();
    } catch (const std::bad_alloc&) {
    }
}

} // namespace

extern "C" {

const char* varnel_version(void) { return varnel::library_version; }

// NULL stands for three cases alike: a null stream, a stream whose error indicator is set after
// reading, and a failed allocation. The stream is not closed by doc_read_stream.
varnel_document* varnel_read_stream(FILE* stream, varnel_flags flags) {
    // R is spelled out because nullptr alone would deduce std::nullptr_t, to which the handle
    // returned by the body does not convert.
    return guarded<varnel_document*>(nullptr,
                                     [&] { return handle_of(varnel::doc_read_stream(stream, flags)); });
}

varnel_document* varnel_read_string(const char* text, int length, varnel_flags flags) {
    return guarded<varnel_document*>(nullptr,
                                     [&] { return handle_of(varnel::doc_read_string(text, length, flags)); });
}

const char* varnel_title(const varnel_document* doc) { return varnel::doc_title(doc_of(doc)); }
const char* varnel_author(const varnel_document* doc) { return varnel::doc_author(doc_of(doc)); }
const char* varnel_date(const varnel_document* doc) { return varnel::doc_date(doc_of(doc)); }
const char* varnel_matter_title(const varnel_document* doc) { return varnel::doc_matter_title(doc_of(doc)); }

// A null handle does nothing, since doc_release tests the pointer before it reads the magic. Do
// not call this after varnel_convert has returned 0, because that call has already freed the
// document.
void varnel_release(varnel_document* doc) {
    guarded_void([&] { varnel::doc_release(doc_of(doc)); });
}

// Failure is 0 here, not -1, because compiling answers 1 for success. A document is compiled once:
// a later call returns 1 without looking at its flags, so the flags of the first call stay in
// force.
int varnel_compile(varnel_document* doc, varnel_flags flags) {
    return guarded(0, [&] { return varnel::doc_compile(doc_of(doc), flags); });
}

int varnel_generate_html(varnel_document* doc, char** html) {
    return guarded(-1, [&] { return varnel::doc_generate_html(doc_of(doc), html); });
}

int varnel_write_html(varnel_document* doc, FILE* stream) {
    return guarded(-1, [&] { return varnel::doc_write_html(doc_of(doc), stream); });
}

// Ownership depends on the result. On 0 the document has been released and the handle is dead; on
// -1, for instance with a null stream, the caller still holds it and must release it.
int varnel_convert(varnel_document* doc, FILE* stream, varnel_flags flags) {
    return guarded(-1, [&] { return varnel::doc_convert(doc_of(doc), stream, flags); });
}

int varnel_page_write_xhtml(varnel_document* doc, varnel_flags flags, FILE* stream) {
    return guarded(-1, [&] { return varnel::page_write_xhtml(doc_of(doc), flags, stream); });
}

int varnel_page_write_html4(varnel_document* doc, const varnel_html4_parts* parts, FILE* stream) {
    // The parts are carried over field by field because, unlike the flag option rows, the two
    // structs have no assertion that their layouts agree. With null parts, given keeps the state
    // its own declaration gives it.
    varnel::Html4Parts given;
    if (parts) {
        given.styles = parts->styles;
        given.style_count = parts->style_count;
        given.headers = parts->headers;
        given.header_count = parts->header_count;
        given.footers = parts->footers;
        given.footer_count = parts->footer_count;
    }
    return guarded(-1, [&] { return varnel::page_write_html4(doc_of(doc), given, stream); });
}

int varnel_page_write_styles(const varnel_document* doc, FILE* stream) {
    return guarded(-1, [&] { return varnel::page_write_styles(doc_of(doc), stream); });
}

int varnel_page_collect_styles(const varnel_document* doc, char** styles) {
    return guarded(-1, [&] { return varnel::page_collect_styles(doc_of(doc), styles); });
}

int varnel_line_html_string(const char* text, int size, char** html, varnel_flags flags) {
    // The result is held rather than returned at once, so that a failure caught by the guard and a
    // negative answer from the operation both pass through the reset of *html below. The caller
    // can then hand *html to free after either one.
    const int n = guarded(-1, [&] { return varnel::line_html_string(text, size, html, flags); });
    if (n < 0 && html) {
        *html = nullptr; // the same answer for "nothing rendered" and "no memory"
    }
    return n;
}

int varnel_line_write_html(const char* text, int size, FILE* stream, varnel_flags flags) {
    return guarded(-1, [&] { return varnel::line_write_html(text, size, stream, flags); });
}

int varnel_line_emit_chars(const char* text, int size, varnel_char_sink sink, void* arg, int label) {
    // line_emit_chars yields no value, so the body supplies 0 for success and the guard can answer
    // -1 when memory runs out. varnel_set_seed and varnel_tag_define use the same form.
    return guarded(-1, [&] {
        varnel::line_emit_chars(text, size, sink, arg, label);
        return 0;
    });
}

void varnel_set_url_hook(varnel_document* doc, varnel_url_hook hook) {
    varnel::doc_set_url_hook(doc_of(doc), hook);
}

void varnel_set_attribute_hook(varnel_document* doc, varnel_url_hook hook) {
    varnel::doc_set_attribute_hook(doc_of(doc), hook);
}

void varnel_set_free_hook(varnel_document* doc, varnel_free_hook hook) {
    varnel::doc_set_free_hook(doc_of(doc), hook);
}

void varnel_set_hook_data(varnel_document* doc, void* data) { varnel::doc_set_hook_data(doc_of(doc), data); }

// Compiling copies the document's note_prefix into the renderer context, and only the first
// compile does so, so set the prefix before that.
void varnel_set_note_prefix(varnel_document* doc, const char* prefix) {
    varnel::doc_set_note_prefix(doc_of(doc), prefix);
}

int varnel_set_seed(varnel_document* doc, uint64_t seed) {
    // The null test stands outside the guard because a null handle is a caller's mistake to be
    // answered with -1, while the guard answers only for memory. As with the prefix, compiling
    // hands doc->random to the context, so the seed belongs before it.
    if (!doc)
        return -1;
    return guarded(-1, [&] {
        varnel::doc_set_seed(doc_of(doc), seed);
        return 0;
    });
}

int varnel_write_line_html(varnel_document* doc, const char* text, int size, FILE* stream,
                           varnel_flags flags) {
    return guarded(-1, [&] { return varnel::doc_write_line_html(doc_of(doc), text, size, stream, flags); });
}

int varnel_xml_write_escaped(const char* text, int size, FILE* stream) {
    return guarded(-1, [&] { return varnel::xml_write_escaped(text, size, stream); });
}

int varnel_xml_escape_copy(const char* text, int size, char** copy) {
    return guarded(-1, [&] { return varnel::xml_escape_copy(text, size, copy); });
}

int varnel_flags_write_list(FILE* stream, varnel_flags flags, int html_form) {
    return guarded(-1, [&] { return varnel::flags_write_list(stream, flags, html_form); });
}

int varnel_flags_write_document(FILE* stream, const varnel_document* doc, int html_form) {
    const Document* d = doc_of(doc);
    // The order of the tests matters: the pointer is checked before magic is read through it, and
    // magic before compiled is believed. The flags listed are those that compiling stored, already
    // cut down by FLAG_MASK.
    if (!d || d->magic != varnel::DOC_MAGIC || !d->compiled) {
        return -1; // before compiling the context carries no flags yet
    }
    return guarded(-1, [&] { return varnel::flags_write_context(stream, d->context, html_form); });
}

const varnel_flag_option* varnel_flag_options(int* count) {
    // The count is optional, but it is how a caller learns where the rows end. The rows are the
    // library's own constant table, so the caller must neither free nor change them.
    if (count)
        *count = varnel::FLAG_OPTION_COUNT;
    return reinterpret_cast<const varnel_flag_option*>(varnel::flag_options);
}

int varnel_opt_apply_list(const char* list, varnel_flags* flags) {
    // No guard is needed, as the list is read through string views and nothing is allocated. A 0
    // can leave *flags partly changed, because items ahead of the unknown one have been applied.
    return varnel::opt_apply_list(list, flags);
}

int varnel_opt_show_table(FILE* stream, int by_value) {
    // This too runs without the guard: the rows are sorted in a local array, and std::stable_sort
    // falls back to a slower method when it can get no buffer. Any nonzero by_value selects the
    // order by bit.
    return varnel::opt_show_table(stream,
                                  by_value ? varnel::TableOrder::BY_VALUE : varnel::TableOrder::BY_KEYWORD);
}

varnel_flags varnel_opt_read_number(const char* text) { return varnel::opt_read_number(text); }

int varnel_tag_define(const char* name, int self_closing) {
    return guarded(-1, [&] {
        varnel::tag_define(name, self_closing);
        return 0;
    });
}

void varnel_tag_sort_extra(void) { varnel::tag_sort_extra(); }

void varnel_tag_clear_extra(void) { varnel::tag_clear_extra(); }

} // extern "C"
