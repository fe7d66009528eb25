// Shared by the fuzz targets: checks that rendered HTML holds only the
// elements and attributes the writer itself produces, each attribute a
// name="value" pair whose value has no quote or "<" in it.  Used on output
// rendered under NO_HTML, where no input may smuggle in markup.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace varnel::fuzz {

inline bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
        if (w == word)
            return true;
    return false;
}

inline std::string_view take_name(std::string_view s, std::size_t* i) {
    std::size_t start = *i;
    while (*i < s.size() &&
           ((s[*i] >= 'a' && s[*i] <= 'z') || (s[*i] >= '0' && s[*i] <= '9') || s[*i] == '-'))
        ++*i;
    return s.substr(start, *i - start);
}

// True when every tag in the body is one the writer itself produces.
inline bool only_own_markup(std::string_view s) {
    for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i)) {
        ++i;
        if (i < s.size() && s[i] == '/')
            ++i;
        std::string_view name = take_name(s, &i);
        if (!one_of(name, {"p",  "em",  "strong", "a",   "img",   "code",  "pre",   "blockquote", "ul",
                           "ol", "li",  "dl",     "dt",  "dd",    "h1",    "h2",    "h3",         "h4",
                           "h5", "h6",  "hr",     "br",  "table", "thead", "tbody", "tr",         "th",
                           "td", "del", "sup",    "div", "span",  "abbr"}))
            return false;
        for (;;) {
            while (i < s.size() && (s[i] == ' ' || s[i] == '\n'))
                ++i;
            if (i < s.size() && s[i] == '>')
                break;
            if (i + 1 < s.size() && s[i] == '/' && s[i + 1] == '>')
                break;
            std::string_view attribute = take_name(s, &i);
            if (!one_of(attribute, {"href", "src", "alt", "title", "id", "class", "lang", "name", "rev",
                                    "rel", "style", "type", "height", "width", "align", "start"}))
                return false;
            if (s.substr(i, 2) != "=\"")
                return false;
            std::size_t end = s.find('"', i + 2);
            if (end == std::string_view::npos ||
                s.substr(i + 2, end - i - 2).find('<') != std::string_view::npos)
                return false;
            i = end + 1;
        }
    }
    return true;
}

} // namespace varnel::fuzz
