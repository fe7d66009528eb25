// Reads the end-to-end case files and converts their Markdown.
#include "support/cases.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/records.hpp"

namespace varnel::testing {

namespace {

// Turns .case files into records and converts Markdown to the HTML they are compared with.
// load_cases walks a directory and passes each matching file to read_case_file, which splits
// header and sections line by line and resolves flag names through kFlags. A malformed file is
// reported in its record's error field and so still appears in the list. convert_markdown is
// independent of the files and runs read, compile and write in that order.
struct NamedFlag {
    const char* name;
    FlagWord bit;
};

// Names are matched exactly, including case; a flag without a row here can be given in a case file
// only as a number.
constexpr NamedFlag kFlags[] = {
    {"NO_LINKS", NO_LINKS},
    {"NO_IMAGE", NO_IMAGE},
    {"NO_PANTS", NO_PANTS},
    {"NO_HTML", NO_HTML},
    {"STRICT", STRICT},
    {"TAGTEXT", TAGTEXT},
    {"NO_EXT", NO_EXT},
    {"CDATA", CDATA},
    {"NO_SUPERSCRIPT", NO_SUPERSCRIPT},
    {"NO_RELAXED", NO_RELAXED},
    {"NO_TABLES", NO_TABLES},
    {"NO_STRIKETHROUGH", NO_STRIKETHROUGH},
    {"TOC", TOC},
    {"VNL_1_COMPAT", VNL_1_COMPAT},
    {"AUTOLINK", AUTOLINK},
    {"SAFELINK", SAFELINK},
    {"NO_HEADER", NO_HEADER},
    {"TABSTOP", TABSTOP},
    {"NO_DIVQUOTE", NO_DIVQUOTE},
    {"NO_ALPHALIST", NO_ALPHALIST},
    {"NO_DLIST", NO_DLIST},
    {"FOOTNOTE", FOOTNOTE},
    {"NO_STYLE", NO_STYLE},
    {"FENCED_CODE", FENCED_CODE},
    {"FRONT_MATTER", FRONT_MATTER},
    {"TEXT_ONLY", TEXT_ONLY},
};

// Stripping the carriage return lets header lines with CRLF endings parse.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Consumes each escape whole from left to right, so a doubled backslash followed by x41 gives one
// backslash and the text x41, not the letter A. An escape cut short at the end of the text is
// copied as it stands.
std::string decode_escapes(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            out += static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

// An unknown name clears ok but does not stop the loop: FOOTNOTE|BOGUS|0x10 still returns FOOTNOTE
// with 0x10 added.
FlagWord parse_flag_words(const std::string& text, bool* ok) {
    FlagWord flags = 0;
    *ok = true;
    std::stringstream in(text);
    std::string word;
    while (std::getline(in, word, '|')) {
        word = trim(word);
        if (word.empty())
            continue;
        if (word[0] >= '0' && word[0] <= '9') {
            // Base 0 takes the base from the prefix, so 0x10 is 16 and 010 is 8.
            flags |= static_cast<FlagWord>(std::strtoul(word.c_str(), nullptr, 0));
            continue;
        }
        auto it = std::find_if(std::begin(kFlags), std::end(kFlags),
                               [&](const NamedFlag& f) { return word == f.name; });
        if (it == std::end(kFlags))
            *ok = false;
        else
            flags |= it->bit;
    }
    return flags;
}

CaseFile read_case_file(const std::string& path, const std::string& name) {
    CaseFile c;
    c.path = path;
    c.name = name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        c.error = "cannot open";
        return c;
    }
    std::string line;
    std::string* section = nullptr;
    // Index 0 stands for the markdown section and 1 for the html section, in these arrays and in
    // which.
    bool drop_newline[2] = {false, false};
    bool decode[2] = {false, false};
    bool seen[2] = {false, false};
    int which = -1;
    while (std::getline(in, line)) {
        // Markers are recognised inside sections too, so section text cannot begin a line with one
        // directly; under -x it can be written with \x3D for the first equals sign.
        if (line.rfind("=== ", 0) == 0) {
            std::stringstream words(line.substr(4));
            std::string kind, option;
            words >> kind;
            if (kind == "markdown")
                which = 0, section = &c.markdown;
            else if (kind == "html")
                which = 1, section = &c.html;
            else {
                c.error = "unknown section " + kind;
                return c;
            }
            seen[which] = true;
            while (words >> option) {
                if (option == "-n")
                    drop_newline[which] = true;
                else if (option == "-x")
                    decode[which] = true;
                else {
                    c.error = "unknown option " + option;
                    return c;
                }
            }
            continue;
        }
        // Section lines are kept raw: no trimming, and # starts no comment. The last line gains a
        // newline even if the file ends without one.
        if (section) {
            *section += line;
            *section += '\n';
            continue;
        }
        std::string t = trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        if (t.rfind("flags:", 0) == 0) {
            bool ok = true;
            c.flags = parse_flag_words(t.substr(6), &ok);
            if (!ok)
                c.error = "unknown flag in: " + t;
        } else if (t.rfind("prefix:", 0) == 0) {
            c.prefix = trim(t.substr(7));
            // Tells an empty prefix apart from a missing line.
            c.has_prefix = true;
        } else {
            c.error = "unexpected header line: " + t;
        }
    }
    if (!seen[0] || !seen[1]) {
        // Replaces an earlier header error, since those do not stop the reading.
        c.error = "needs a markdown and an html section";
        return c;
    }
    std::string* texts[2] = {&c.markdown, &c.html};
    for (int i = 0; i < 2; ++i) {
        // The newline goes before decoding, so with both options a final \x0A in the section
        // survives.
        if (drop_newline[i] && !texts[i]->empty() && texts[i]->back() == '\n')
            texts[i]->pop_back();
        if (decode[i])
            *texts[i] = decode_escapes(*texts[i]);
    }
    return c;
}

std::vector<CaseFile> load_cases(const std::string& directory) {
    namespace fs = std::filesystem;
    std::vector<CaseFile> cases;
    if (!fs::exists(directory))
        return cases;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".case")
            continue;
        std::string name = fs::relative(entry.path(), directory).string();
        cases.push_back(read_case_file(entry.path().string(), name));
    }
    // Directory iteration has no defined order; sorting by relative name keeps the case order
    // stable between runs.
    std::sort(cases.begin(), cases.end(),
              [](const CaseFile& a, const CaseFile& b) { return a.name < b.name; });
    return cases;
}

std::string convert_markdown(const std::string& markdown, FlagWord flags, const char* prefix) {
    Document* doc = doc_read_string(markdown.data(), static_cast<int>(markdown.size()), flags);
    if (!doc)
        return "<read failed>";
    // The prefix has to be in place before the compile.
    if (prefix)
        doc_set_note_prefix(doc, prefix);
    doc_compile(doc, flags);
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    doc_write_html(doc, out);
    // Closing completes buffer and size, which must not be read earlier.
    std::fclose(out);
    std::string result(buffer, size);
    std::free(buffer);
    doc_release(doc);
    return result;
}

} // namespace varnel::testing
