// Reading takes a line straight from the input when it lies whole inside one
// chunk and through the scratch buffer when a chunk boundary cuts it.  These
// tests drive every reader over inputs with long lines, odd bytes and title
// blocks and hold each against a byte-by-byte model of the reading rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "services/services.hpp"

namespace varnel {
namespace {

struct Line {
    std::string text;
    int indent;
    bool pipe;
    bool operator==(const Line&) const = default;
};

struct Read {
    std::vector<Line> lines;
    std::vector<std::string> head; // title, author, date ("<null>" when absent)
    bool operator==(const Read&) const = default;
};

std::string shown(const char* text) { return text ? text : "<null>"; }

Line model_line(const std::string& raw) {
    Line line{"", 0, false};
    for (unsigned char c : raw) {
        if (c == '\t') {
            do
                line.text += ' ';
            while (line.text.size() % 4 != 0);
        } else if (c >= 0x20) {
            line.text += static_cast<char>(c);
            line.pipe |= c == '|';
        }
    }
    while (line.indent < static_cast<int>(line.text.size()) && ch_space(line.text[line.indent]))
        ++line.indent;
    return line;
}

// The reading rules applied one byte at a time.
Read model(const std::string& input, FlagWord flags) {
    std::vector<std::string> raws;
    std::string raw;
    int state = 0;
    for (unsigned char c : input) {
        if (c == '\n') {
            if (state >= 0 && state < 3)
                state = (!raw.empty() && raw[0] == '%') ? state + 1 : -1;
            raws.push_back(raw);
            raw.clear();
        } else if (ch_print(c) || ch_space(c) || c >= 0x80) {
            raw += static_cast<char>(c);
        }
    }
    if (!raw.empty())
        raws.push_back(raw);
    Read out;
    std::size_t first = 0;
    if (state == 3 && !(flags & NO_HEADER)) {
        for (int i = 0; i < 3; ++i) {
            // Tabs are expanded before the '%' goes.
            std::string text = model_line(raws[i]).text.substr(1);
            std::size_t visible = text.find_first_not_of(" \t\n\v\f\r");
            out.head.push_back(visible == std::string::npos ? "<null>" : text.substr(visible));
        }
        first = 3;
    } else {
        out.head.assign(3, "<null>");
    }
    for (std::size_t i = first; i < raws.size(); ++i)
        out.lines.push_back(model_line(raws[i]));
    return out;
}

Read collect(Document* doc) {
    Read out;
    EXPECT_NE(doc, nullptr);
    if (!doc)
        return out;
    for (const SourceLine* l = doc_lines(doc); l; l = l->next) {
        EXPECT_EQ(l->text[l->size], 0);
        EXPECT_GT(l->capacity, l->size);
        out.lines.push_back({std::string(l->text, l->size), l->indent, (l->flags & LINE_HAS_PIPE) != 0});
    }
    out.head = {shown(doc_title(doc)), shown(doc_author(doc)), shown(doc_date(doc))};
    doc_release(doc);
    return out;
}

Read via_string(const std::string& s, FlagWord flags) {
    return collect(doc_read_string(s.data(), static_cast<int>(s.size()), flags));
}

Read via_reader(const std::string& s, FlagWord flags) {
    StringCursor cursor{reinterpret_cast<const unsigned char*>(s.data()), static_cast<long>(s.size())};
    return collect(doc_read(string_getc, &cursor, flags));
}

Read via_stream(const std::string& s, FlagWord flags) {
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    if (!f)
        return {};
    std::fwrite(s.data(), 1, s.size(), f);
    std::rewind(f);
    Read out = collect(doc_read_stream(f, flags));
    std::fclose(f);
    return out;
}

// Inputs rich in the bytes reading treats specially, with lines long enough
// to cross the 4096- and 65536-byte chunks of the readers.
std::string random_input(std::mt19937& rng) {
    static const char alphabet[] = {'a',    'b',  ' ',    ' ',    '\t',   '|',    '%',    '\r', '\x0b',
                                    '\x0c', '\0', '\x01', '\x1f', '\x7f', '\x80', '\xff', '\n', '\n'};
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 1);
    std::uniform_int_distribution<int> kind(0, 9);
    std::string s;
    if (kind(rng) < 3)
        s += "% T\n%\tA\r\n%\n";
    int lines = std::uniform_int_distribution<int>(0, 60)(rng);
    for (int i = 0; i < lines; ++i) {
        int k = kind(rng);
        int length = k == 0 ? std::uniform_int_distribution<int>(3000, 70000)(rng)
                            : std::uniform_int_distribution<int>(0, 90)(rng);
        for (int j = 0; j < length; ++j)
            s += k < 5 ? alphabet[pick(rng)] : "plain text | \t"[j % 14];
        if (kind(rng) < 9)
            s += '\n';
    }
    return s;
}

TEST(ReadPaths, EveryReaderMatchesTheModel) {
    std::mt19937 rng(20261222);
    for (int round = 0; round < 40; ++round) {
        std::string input = random_input(rng);
        FlagWord flags = (round % 4 == 3) ? NO_HEADER : 0;
        Read want = model(input, flags);
        EXPECT_EQ(via_string(input, flags), want) << "string, round " << round;
        EXPECT_EQ(via_reader(input, flags), want) << "reader, round " << round;
        EXPECT_EQ(via_stream(input, flags), want) << "stream, round " << round;
    }
}

// A document written while it compiles makes its lines again, a few at a
// time, from the text reading kept: the same lines as reading them all.
TEST(ReadPaths, LinesMadeFromTheKeptTextMatchTheModel) {
    std::mt19937 rng(20261225);
    for (int round = 0; round < 40; ++round) {
        std::string input = random_input(rng);
        if (round % 8 == 7) // across the kept text's chunks
            input =
                std::string(INPUT_CHUNK_BYTES - 20 - static_cast<std::size_t>(round), 'x') + "\t|\n" + input;
        FlagWord flags = (round % 4 == 3) ? NO_HEADER : 0;
        Read want = model(input, flags);
        Document* doc = doc_read_string(input.data(), static_cast<int>(input.size()), flags);
        ASSERT_NE(doc, nullptr);
        ASSERT_NE(doc->input, nullptr);
        std::vector<Line> got;
        {
            LineMaker maker(doc->input);
            for (const unsigned char* at = doc->input->body; at;) {
                SourceLine* l = maker.make(&at);
                if (!l)
                    break;
                EXPECT_EQ(l->text[l->size], 0);
                got.push_back({std::string(l->text, l->size), l->indent, (l->flags & LINE_HAS_PIPE) != 0});
                line_free(l);
            }
        }
        EXPECT_EQ(got, want.lines) << "round " << round;
        doc_release(doc);
    }
}

TEST(ReadPaths, LinesAtChunkBoundaries) {
    // A line feed, a tab or a dropped byte right at or beside the end of a
    // stream chunk, and a title line cut by it.
    for (int at : {65535, 65536, 65537, 4095, 4096}) {
        for (const char* tail : {"\n", "\t|x\n", "\x7f%y\n", "\r\n", "\x01\n"}) {
            std::string input(static_cast<std::size_t>(at - 1), 'x');
            input += tail;
            input += "% T\n% A\n% D\n";
            Read want = model(input, 0);
            EXPECT_EQ(via_string(input, 0), want) << at;
            EXPECT_EQ(via_reader(input, 0), want) << at;
            EXPECT_EQ(via_stream(input, 0), want) << at;
        }
        std::string title(1, '%');
        title.append(static_cast<std::size_t>(at), 'T');
        title.append("\n% A\n% D\nbody\n");
        Read got = via_stream(title, 0);
        EXPECT_EQ(got, model(title, 0)) << at;
        EXPECT_EQ(got.head[1], "A");
    }
}

// Read lines share storage; freeing them one by one in any order, with
// lines too long to share among them, must release everything exactly once
// (the sanitizer build checks).
TEST(ReadPaths, LinesFreedInAnyOrder) {
    std::string input;
    for (int i = 0; i < 6000; ++i) {
        input.append(static_cast<std::size_t>(i % 97), 'a' + i % 26);
        if (i % 1000 == 500)
            input.append(70000, 'L'); // longer than a shared block
        input += '\n';
    }
    Document* doc = doc_read_string(input.data(), static_cast<int>(input.size()), 0);
    ASSERT_NE(doc, nullptr);
    std::vector<SourceLine*> lines;
    for (SourceLine* l = doc_lines(doc); l; l = l->next)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 6000u);
    EXPECT_EQ(lines[500]->size, 500 % 97 + 70000);
    doc->lines = doc->last_line = nullptr;
    std::shuffle(lines.begin(), lines.end(), std::mt19937(5));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lines[i]->next = nullptr;
        if (i % 2)
            line_drop_first(lines[i]); // edits in place stay allowed
        line_free(lines[i]);
    }
    doc_release(doc);
}

} // namespace
} // namespace varnel
