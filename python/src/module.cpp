// varnel._varnel: the Python binding of the library.  Every conversion runs
// with the interpreter's lock released, so Python threads convert in
// parallel; hooks written in Python take the lock back for their call.
//
// Texts: a str argument is converted as its UTF-8 bytes and gives str
// results, bytes give bytes.  Results are decoded with "surrogateescape", so
// bytes that are not UTF-8 survive a round trip through str.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "varnel/varnel.hpp"

namespace py = pybind11;

namespace {

using varnel::Document;
using varnel::DocumentPtr;
using varnel::FlagWord;

// ------------------------------------------------------------ texts

// The bytes of a str or bytes argument, borrowed from the object (or from
// an encoded copy it keeps), valid while the argument is alive.
struct Text {
    const char* data = nullptr;
    Py_ssize_t size = 0;
    bool is_str = false;
    py::object keep; // the surrogateescape encoding of a str that needed one
};

Text text_arg(py::handle obj, const char* what) {
    Text t;
    if (PyUnicode_Check(obj.ptr())) {
        t.is_str = true;
        t.data = PyUnicode_AsUTF8AndSize(obj.ptr(), &t.size);
        if (!t.data) {
            // Lone surrogates: the bytes a "surrogateescape" decoding stood for.
            PyErr_Clear();
            t.keep = py::reinterpret_steal<py::object>(
                PyUnicode_AsEncodedString(obj.ptr(), "utf-8", "surrogateescape"));
            if (!t.keep)
                throw py::error_already_set();
            t.data = PyBytes_AS_STRING(t.keep.ptr());
            t.size = PyBytes_GET_SIZE(t.keep.ptr());
        }
    } else if (PyBytes_Check(obj.ptr())) {
        t.data = PyBytes_AS_STRING(obj.ptr());
        t.size = PyBytes_GET_SIZE(obj.ptr());
    } else {
        throw py::type_error(std::string(what) + " must be str or bytes, not " + Py_TYPE(obj.ptr())->tp_name);
    }
    return t;
}

// The library counts sizes in int; a larger text is one it cannot hold.
int text_size(const Text& t) {
    if (t.size > INT_MAX)
        throw std::bad_alloc();
    return static_cast<int>(t.size);
}

py::object text_result(const char* data, std::size_t size, bool is_str) {
    PyObject* obj = is_str ? PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "surrogateescape")
                           : PyBytes_FromStringAndSize(data, static_cast<Py_ssize_t>(size));
    if (!obj)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(obj);
}

py::object optional_text(const char* data, bool is_str) {
    if (!data)
        return py::none();
    return text_result(data, std::strlen(data), is_str);
}

// A flag word from a Python int: any value of 32 bits, unsigned or signed
// (-1 sets every bit, as leafsmith's -F -1 does).
FlagWord flag_arg(py::handle obj) {
    if (!PyLong_Check(obj.ptr()))
        throw py::type_error(std::string("flags must be an int, not ") + Py_TYPE(obj.ptr())->tp_name);
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred())
        throw py::error_already_set();
    if (overflow || value < INT32_MIN || value > static_cast<long long>(UINT32_MAX))
        throw py::value_error("flags must fit in 32 bits");
    return static_cast<FlagWord>(value);
}

// Memory the library hands over, released with free().
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using MallocText = std::unique_ptr<char, FreeDeleter>;

// ------------------------------------------------------------ hooks

// What a document's hooks need while the document is converted.  A hook
// that raises (or returns something other than str, bytes or None) stops
// all further hook calls for that document; the conversion then finishes
// with the remaining targets as written and the exception is raised to the
// caller instead of a result.
struct Hooks {
    py::object url;       // callable or None
    py::object attribute; // callable or None
    bool is_str = false;  // hooks get and give str (else bytes)
    std::optional<py::error_already_set> error;

    char* call(const py::object& hook, const char* text, int size) {
        py::gil_scoped_acquire gil;
        if (error)
            return nullptr;
        try {
            py::object result = hook(text_result(text, static_cast<std::size_t>(size), is_str));
            if (result.is_none())
                return nullptr;
            Text t = text_arg(result, "a hook's result");
            if (std::memchr(t.data, 0, static_cast<std::size_t>(t.size)))
                throw py::value_error("a hook's result must not contain a NUL character");
            char* copy = static_cast<char*>(std::malloc(static_cast<std::size_t>(t.size) + 1));
            if (!copy)
                throw std::bad_alloc();
            std::memcpy(copy, t.data, static_cast<std::size_t>(t.size));
            copy[t.size] = '\0';
            return copy;
        } catch (py::error_already_set& e) {
            error.emplace(std::move(e));
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            error.emplace();
        } catch (const std::exception& e) {
            // pybind11's own exceptions (type_error, value_error) become
            // Python errors through its translators.
            try {
                throw;
            } catch (const py::builtin_exception& b) {
                b.set_error();
            } catch (...) {
                PyErr_SetString(PyExc_RuntimeError, e.what());
            }
            error.emplace();
        }
        return nullptr;
    }

    static char* url_hook(const char* text, int size, void* data) {
        Hooks* h = static_cast<Hooks*>(data);
        return h->call(h->url, text, size);
    }
    static char* attribute_hook(const char* text, int size, void* data) {
        Hooks* h = static_cast<Hooks*>(data);
        return h->call(h->attribute, text, size);
    }
    static void free_hook(char* text, void*) { std::free(text); }

    // Raises what a hook raised, if one did.
    void rethrow() {
        if (error) {
            py::error_already_set e = std::move(*error);
            error.reset();
            throw e;
        }
    }
};

py::object callable_or_none(py::object obj, const char* name) {
    if (!obj.is_none() && !PyCallable_Check(obj.ptr()))
        throw py::type_error(std::string(name) + " must be callable or None");
    return obj;
}

// The settings a conversion takes besides its text and flags.
struct Options {
    std::unique_ptr<Hooks> hooks;
    std::string note_prefix;
    bool has_prefix = false;
    std::optional<std::uint64_t> seed;
};

Options make_options(bool is_str, py::object url_hook, py::object attribute_hook, py::object note_prefix,
                     std::optional<std::uint64_t> seed) {
    Options o;
    url_hook = callable_or_none(std::move(url_hook), "url_hook");
    attribute_hook = callable_or_none(std::move(attribute_hook), "attribute_hook");
    if (!url_hook.is_none() || !attribute_hook.is_none()) {
        o.hooks = std::make_unique<Hooks>();
        o.hooks->url = std::move(url_hook);
        o.hooks->attribute = std::move(attribute_hook);
        o.hooks->is_str = is_str;
    }
    if (!note_prefix.is_none()) {
        Text p = text_arg(note_prefix, "note_prefix");
        if (std::memchr(p.data, 0, static_cast<std::size_t>(p.size)))
            throw py::value_error("note_prefix must not contain a NUL character");
        o.note_prefix.assign(p.data, static_cast<std::size_t>(p.size));
        o.has_prefix = true;
    }
    o.seed = seed;
    return o;
}

// Installs the options on a document just read.  The prefix and the hooks
// are borrowed by the document: `options` must outlive its conversion.
void apply_options(Document* doc, Options& o) {
    if (o.hooks) {
        varnel::doc_set_hook_data(doc, o.hooks.get());
        if (!o.hooks->url.is_none())
            varnel::doc_set_url_hook(doc, &Hooks::url_hook);
        if (!o.hooks->attribute.is_none())
            varnel::doc_set_attribute_hook(doc, &Hooks::attribute_hook);
        varnel::doc_set_free_hook(doc, &Hooks::free_hook);
    }
    if (o.has_prefix)
        varnel::doc_set_note_prefix(doc, o.note_prefix.c_str());
    if (o.seed)
        varnel::doc_set_seed(doc, *o.seed);
}

// Reads the text into a document with the options installed and runs
// `work` on it, all in one stretch without the interpreter's lock.  Each
// taking of the lock waits for the other threads' turns, so a conversion
// takes it back once, to make its result (and releases the document then:
// one more round costs threads far more than the release).
template <typename Work>
DocumentPtr convert_unlocked(const Text& t, FlagWord flags, Options& o, Work&& work) {
    const int size = text_size(t);
    py::gil_scoped_release nogil;
    DocumentPtr doc(varnel::doc_read_string(t.data, size, flags));
    // The library refuses a document it could not hold.
    if (!doc)
        throw std::bad_alloc();
    apply_options(doc.get(), o);
    work(doc);
    return doc;
}

// ------------------------------------------------------------ memory streams

// A stdio stream writing into memory, for the library's stream writers.
class MemoryStream {
  public:
    MemoryStream() {
        stream_ = open_memstream(&data_, &size_);
        if (!stream_)
            throw std::bad_alloc();
    }
    ~MemoryStream() {
        if (stream_)
            std::fclose(stream_);
        std::free(data_);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    std::FILE* stream() const { return stream_; }

    // Closes the stream; false when it could not take every byte.
    bool finish() {
        bool ok = std::ferror(stream_) == 0;
        ok = std::fclose(stream_) == 0 && ok;
        stream_ = nullptr;
        return ok;
    }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    std::FILE* stream_ = nullptr;
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

py::object stream_result(MemoryStream& out, bool is_str) {
    if (!out.finish())
        throw std::bad_alloc(); // a memory stream fails only for want of memory
    return text_result(out.data(), out.size(), is_str);
}

// ------------------------------------------------------------ conversions

py::object markdown(py::handle text, py::handle flags_obj, py::object url_hook, py::object attribute_hook,
                    py::object note_prefix, std::optional<std::uint64_t> seed) {
    Text t = text_arg(text, "text");
    FlagWord flags = flag_arg(flags_obj);
    Options o =
        make_options(t.is_str, std::move(url_hook), std::move(attribute_hook), std::move(note_prefix), seed);
    char* html = nullptr;
    int size = 0;
    DocumentPtr doc = convert_unlocked(t, flags, o, [&](DocumentPtr& d) {
        varnel::doc_compile(d.get(), flags);
        size = varnel::doc_generate_html(d.get(), &html);
    });
    if (o.hooks)
        o.hooks->rethrow();
    return text_result(html, static_cast<std::size_t>(size), t.is_str);
}

py::object page(py::handle text, py::handle flags_obj, py::object url_hook, py::object attribute_hook,
                py::object note_prefix, std::optional<std::uint64_t> seed) {
    Text t = text_arg(text, "text");
    FlagWord flags = flag_arg(flags_obj);
    Options o =
        make_options(t.is_str, std::move(url_hook), std::move(attribute_hook), std::move(note_prefix), seed);
    MemoryStream out;
    // The page writer releases the document.
    convert_unlocked(t, flags, o,
                     [&](DocumentPtr& d) { varnel::page_write_xhtml(std::move(d), flags, out.stream()); });
    if (o.hooks)
        o.hooks->rethrow();
    return stream_result(out, t.is_str);
}

// The HTML 4 page inkpress writes, with its style sheet, head and footer
// lines, for a document compiled under `flags` (the title too).
py::object page_html4(py::handle text, py::handle flags_obj, std::vector<std::string> css,
                      std::vector<std::string> header, std::vector<std::string> footer, py::object url_hook,
                      py::object attribute_hook, py::object note_prefix, std::optional<std::uint64_t> seed) {
    Text t = text_arg(text, "text");
    FlagWord flags = flag_arg(flags_obj);
    Options o =
        make_options(t.is_str, std::move(url_hook), std::move(attribute_hook), std::move(note_prefix), seed);
    const auto pointers = [](const std::vector<std::string>& values) {
        std::vector<const char*> p;
        for (const std::string& v : values)
            p.push_back(v.c_str());
        return p;
    };
    const std::vector<const char*> styles = pointers(css), headers = pointers(header),
                                   footers = pointers(footer);
    varnel::Html4Parts parts;
    parts.styles = styles.data();
    parts.style_count = styles.size();
    parts.headers = headers.data();
    parts.header_count = headers.size();
    parts.footers = footers.data();
    parts.footer_count = footers.size();
    MemoryStream out;
    convert_unlocked(t, flags, o, [&](DocumentPtr& d) {
        varnel::doc_compile(d.get(), flags);
        varnel::page_write_html4(d.get(), parts, out.stream());
        d.reset();
    });
    if (o.hooks)
        o.hooks->rethrow();
    return stream_result(out, t.is_str);
}

py::object line(py::handle text, py::handle flags_obj) {
    Text t = text_arg(text, "text");
    FlagWord flags = flag_arg(flags_obj);
    const int size = text_size(t);
    char* html = nullptr;
    int n;
    {
        py::gil_scoped_release nogil;
        n = varnel::line_html_string(t.data, size, &html, flags);
    }
    MallocText owned(html);
    if (n < 0)
        return text_result("", 0, t.is_str);
    return text_result(html, static_cast<std::size_t>(n), t.is_str);
}

py::object escape_xml(py::handle text) {
    Text t = text_arg(text, "text");
    const int size = text_size(t);
    char* copy = nullptr;
    int n;
    {
        py::gil_scoped_release nogil;
        n = varnel::xml_escape_copy(t.data, size, &copy);
    }
    MallocText owned(copy);
    return text_result(copy ? copy : "", static_cast<std::size_t>(n > 0 ? n : 0), t.is_str);
}

// ------------------------------------------------------------ Document

// One document, converted when it is made; its parts are handed out on
// demand and the library's record lives as long as the Python object.
class PyDocument {
  public:
    PyDocument(py::handle text, py::handle flags_obj, py::object url_hook, py::object attribute_hook,
               py::object note_prefix, std::optional<std::uint64_t> seed) {
        Text t = text_arg(text, "text");
        is_str_ = t.is_str;
        flags_ = flag_arg(flags_obj);
        options_ = make_options(t.is_str, std::move(url_hook), std::move(attribute_hook),
                                std::move(note_prefix), seed);
        doc_ = convert_unlocked(t, flags_, options_, [&](DocumentPtr& d) {
            varnel::doc_compile(d.get(), flags_);
            html_size_ = varnel::doc_generate_html(d.get(), &html_);
        });
        if (options_.hooks) {
            options_.hooks->rethrow();
            // Generated once: the hooks are not called again.
            options_.hooks.reset();
        }
    }

    py::object html() const { return text_result(html_, static_cast<std::size_t>(html_size_), is_str_); }
    py::object title() const { return optional_text(varnel::doc_title(doc_.get()), is_str_); }
    py::object author() const { return optional_text(varnel::doc_author(doc_.get()), is_str_); }
    py::object date() const { return optional_text(varnel::doc_date(doc_.get()), is_str_); }
    py::object styles() const {
        char* text = nullptr;
        int n = varnel::page_collect_styles(doc_.get(), &text);
        MallocText owned(text);
        return text_result(text ? text : "", static_cast<std::size_t>(n > 0 ? n : 0), is_str_);
    }
    FlagWord flags() const { return flags_; }
    std::size_t html_size() const { return static_cast<std::size_t>(html_size_); }

  private:
    DocumentPtr doc_;
    Options options_;
    bool is_str_ = false;
    FlagWord flags_ = 0;
    char* html_ = nullptr; // the document's body, owned by doc_
    int html_size_ = 0;
};

// ------------------------------------------------------------ flags

// Every named bit of the flag word, in value order.
struct NamedFlag {
    const char* name;
    FlagWord value;
    const char* doc;
};
constexpr NamedFlag named_flags[] = {
    {"NO_LINKS", varnel::NO_LINKS, "links are written as text"},
    {"NO_IMAGE", varnel::NO_IMAGE, "images are written as text"},
    {"NO_PANTS", varnel::NO_PANTS, "no typographic quotes, dashes and ellipses"},
    {"NO_HTML", varnel::NO_HTML, "raw HTML is shown as text"},
    {"STRICT", varnel::STRICT, "Markdown without the extensions"},
    {"TAGTEXT", varnel::TAGTEXT, "text for use inside an HTML attribute"},
    {"NO_EXT", varnel::NO_EXT, "no pseudo-protocol links (id:, class:, lang:, abbr:, raw:)"},
    {"CDATA", varnel::CDATA, "the body is written XML-escaped (pages and streams)"},
    {"NO_SUPERSCRIPT", varnel::NO_SUPERSCRIPT, "no superscript"},
    {"NO_RELAXED", varnel::NO_RELAXED, "no relaxed _ emphasis inside words"},
    {"NO_TABLES", varnel::NO_TABLES, "no tables"},
    {"NO_STRIKETHROUGH", varnel::NO_STRIKETHROUGH, "no strikethrough"},
    {"TOC", varnel::TOC, "headers carry anchors for a table of contents"},
    {"VNL_1_COMPAT", varnel::VNL_1_COMPAT, "Markdown 1.0 compatibility"},
    {"AUTOLINK", varnel::AUTOLINK, "bare URLs become links"},
    {"SAFELINK", varnel::SAFELINK, "links to unknown protocols stay text"},
    {"NO_HEADER", varnel::NO_HEADER, "no title block"},
    {"TABSTOP", varnel::TABSTOP, "4-column tab stops (always in effect)"},
    {"NO_DIVQUOTE", varnel::NO_DIVQUOTE, "no >%class% divquotes"},
    {"NO_ALPHALIST", varnel::NO_ALPHALIST, "no alphabetic lists"},
    {"NO_DLIST", varnel::NO_DLIST, "no definition lists"},
    {"FOOTNOTE", varnel::FOOTNOTE, "footnotes and the footnote section"},
    {"NO_STYLE", varnel::NO_STYLE, "style blocks stay in the body"},
    {"FENCED_CODE", varnel::FENCED_CODE, "``` and ~~~ fenced code blocks"},
    {"FRONT_MATTER", varnel::FRONT_MATTER,
     "a leading --- front matter block is left out; its title: is the title"},
};

// A keyword list applied as leafsmith's -f applies it: the flag word and
// whether every keyword was known (the items before an unknown one count).
std::pair<FlagWord, bool> apply_keywords(const std::string& list, py::handle start) {
    FlagWord flags = flag_arg(start);
    bool ok = varnel::opt_apply_list(list.c_str(), &flags) != 0;
    return {flags, ok};
}

} // namespace

PYBIND11_MODULE(_varnel, m) {
    m.doc() = "The compiled part of the varnel package; use the names varnel exports.";
    m.attr("library_version") = py::str(varnel::library_version);

    py::list flags;
    for (const NamedFlag& f : named_flags)
        flags.append(py::make_tuple(f.name, f.value, f.doc));
    m.attr("FLAGS") = flags;

    m.def("markdown", &markdown, py::arg("text"), py::arg("flags") = 0, py::kw_only(),
          py::arg("url_hook") = py::none(), py::arg("attribute_hook") = py::none(),
          py::arg("note_prefix") = py::none(), py::arg("seed") = py::none(),
          R"(The HTML body of a Markdown document.

Exactly the HTML the library generates for the document under `flags`
(without the newline a stream writer adds, and not XML-escaped even with
Flags.CDATA).  str in gives str out, bytes in gives bytes out.

url_hook(target) may return a replacement link target, attribute_hook(target)
extra attribute text for link-like elements; either returns None to leave
the element alone.  note_prefix replaces "fn" in footnote ids.  seed fixes
the e-mail address mangling, so the output depends only on the text, the
flags and the seed.)");
    m.def("page", &page, py::arg("text"), py::arg("flags") = 0, py::kw_only(),
          py::arg("url_hook") = py::none(), py::arg("attribute_hook") = py::none(),
          py::arg("note_prefix") = py::none(), py::arg("seed") = py::none(),
          R"(The XHTML 1.0 Strict page leafsmith writes for the document.

Byte for byte leafsmith's output for the same text and flag word (and,
with a seed, for SOURCE_DATE_EPOCH set to it).  The keywords are those of
markdown().)");
    m.def("page_html4", &page_html4, py::arg("text"), py::arg("flags") = 0, py::kw_only(),
          py::arg("css") = std::vector<std::string>(), py::arg("header") = std::vector<std::string>(),
          py::arg("footer") = std::vector<std::string>(), py::arg("url_hook") = py::none(),
          py::arg("attribute_hook") = py::none(), py::arg("note_prefix") = py::none(),
          py::arg("seed") = py::none(), R"(The HTML 4 page inkpress writes for the document.

css, header and footer are the values of inkpress's -css, -header and
-footer options, in order; they are written unchanged.  With flags 0 the
page is byte for byte inkpress's; other flags apply to the title as well
as the body.  The keywords are those of markdown().)");
    m.def("line", &line, py::arg("text"), py::arg("flags") = 0, R"(Renders one piece of inline Markdown.

A title, a header text or a table cell: no blocks, no link references,
no hooks.  An input that renders to nothing gives an empty result.)");
    m.def("escape_xml", &escape_xml, py::arg("text"),
          R"(The text with &, <, >, " and ' written as XML entities.)");
    m.def("apply_keywords", &apply_keywords, py::arg("keywords"), py::arg("start") = 0,
          R"((flags, ok): the keyword list applied to start as leafsmith's -f applies it.)");
    m.def(
        "read_number", [](const std::string& text) { return varnel::opt_read_number(text.c_str()); },
        py::arg("text"), "A flag word read as leafsmith reads MARKDOWN_FLAGS and -F (strtol, base 0).");

    py::class_<PyDocument>(m, "Document", R"(A converted Markdown document and its parts.

Document(text, flags=0, *, url_hook=None, attribute_hook=None,
note_prefix=None, seed=None) converts the text when it is made (the hooks
are called then); the keywords are those of markdown().  A Document does
not change afterwards, so threads may share it.)")
        .def(py::init<py::handle, py::handle, py::object, py::object, py::object,
                      std::optional<std::uint64_t>>(),
             py::arg("text"), py::arg("flags") = 0, py::kw_only(), py::arg("url_hook") = py::none(),
             py::arg("attribute_hook") = py::none(), py::arg("note_prefix") = py::none(),
             py::arg("seed") = py::none())
        .def_property_readonly("html", &PyDocument::html, "The HTML body, as markdown() gives it.")
        .def_property_readonly(
            "title", &PyDocument::title,
            "The title line of the document's %-title block, as written; None without one.")
        .def_property_readonly("author", &PyDocument::author, "The author line of the title block, or None.")
        .def_property_readonly("date", &PyDocument::date, "The date line of the title block, or None.")
        .def_property_readonly("styles", &PyDocument::styles,
                               "The document's <style> blocks as a page head gets them; empty without any.")
        .def_property_readonly("flags", &PyDocument::flags, "The flag word the document was converted with.");
}
