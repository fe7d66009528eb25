// Documents converted on many threads at once give the bytes a single
// thread gives.  Built on its own (no test framework), so that the
// ThreadSanitizer build holds only the library and this program.
//
//   concurrency_test load   8 threads convert every document under several
//                           flag words, through the body, stream, page,
//                           hook and line operations, while one more thread
//                           adds block tags and later clears them
//   concurrency_test cold   the first compiles of the process run on 12
//                           threads at once
//
// Documents: VARNEL_CORPUS (a directory), else the shared corpus beside the
// repository when it is there, else the repository's own case files and
// validity documents; at most VARNEL_CORPUS_BYTES bytes of them (default
// 1 MB).  Every output is compared with the one-thread baseline; a
// difference or a sanitizer report fails the run.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/records.hpp"
#include "varnel/varnel.hpp"

namespace {

using namespace varnel;
namespace fs = std::filesystem;

std::mutex report_lock;
std::atomic<int> failures{0};

void fail(const std::string& what) {
    std::lock_guard<std::mutex> hold(report_lock);
    if (failures.fetch_add(1) < 20)
        std::fprintf(stderr, "concurrency_test: %s\n", what.c_str());
}

std::string first_difference(const std::string& got, const std::string& want) {
    auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    std::size_t i = static_cast<std::size_t>(at.first - got.begin());
    std::size_t from = i > 40 ? i - 40 : 0;
    return "at byte " + std::to_string(i) + " of " + std::to_string(want.size()) + ": got \"" +
           got.substr(from, 80) + "\", want \"" + want.substr(from, 80) + "\"";
}

// ---------------------------------------------------------------- documents

struct Sample {
    std::string name;
    std::string text;
    bool uses_span; // a line opens a SPAN block (an added tag)
};

bool opens_span(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (text.size() - at >= 5 && text[at] == '<' && (text[at + 1] | 0x20) == 's' &&
            (text[at + 2] | 0x20) == 'p' && (text[at + 3] | 0x20) == 'a' && (text[at + 4] | 0x20) == 'n')
            return true;
        at = text.find('\n', at);
        if (at == std::string::npos)
            break;
        ++at;
    }
    return false;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<Sample> gather_documents() {
    std::vector<fs::path> roots;
    if (const char* dir = std::getenv("VARNEL_CORPUS"); dir && *dir)
        roots.emplace_back(dir);
    else if (fs::is_directory(VARNEL_SHARED_CORPUS))
        roots.emplace_back(VARNEL_SHARED_CORPUS);
    else
        roots = {fs::path(VARNEL_SOURCE_DIR) / "tests/cases", fs::path(VARNEL_SOURCE_DIR) / "tests/validity"};
    std::size_t budget = 1000000;
    if (const char* bytes = std::getenv("VARNEL_CORPUS_BYTES"); bytes && *bytes)
        budget = std::strtoull(bytes, nullptr, 10);

    std::vector<fs::path> files;
    for (const fs::path& root : roots) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) {
                const std::string ext = it->path().extension().string();
                if (ext == ".md" || ext == ".markdown" || ext == ".text" || ext == ".case")
                    files.push_back(it->path());
            }
    }
    std::sort(files.begin(), files.end());

    std::vector<Sample> docs;
    // Addresses (mangled), footnotes, headers, an added tag, hooks' targets.
    const std::string own =
        "% Mail <title@example.org>\n% Someone\n% Today\n\n"
        "<span>\nkept as *HTML*\n</span>\n\n"
        "# Head <head@example.org>\n\nWrite to <a@example.org> or http://example.com/x, "
        "see [this](/t \"T\") and[^n] ![i](/i.png =10x20).\n\n[^n]: Note <n@example.net>.\n";
    docs.push_back({"(built in)", own, true});
    std::size_t total = own.size();
    for (const fs::path& file : files) {
        std::string text = read_file(file);
        if (total + text.size() > budget)
            continue;
        total += text.size();
        docs.push_back({file.string(), text, opens_span(text)});
    }
    std::fprintf(stderr, "concurrency_test: %zu documents, %zu bytes\n", docs.size(), total);
    return docs;
}

// ---------------------------------------------------------------- conversions

const FlagWord kFlagWords[] = {0, TOC | AUTOLINK | FOOTNOTE | FENCED_CODE | FRONT_MATTER,
                               NO_HTML | SAFELINK | CDATA | NO_EXT,
                               STRICT | VNL_1_COMPAT | NO_PANTS | NO_STYLE};
constexpr int kFlagCount = sizeof kFlagWords / sizeof kFlagWords[0];

std::uint64_t seed_of(std::size_t doc, int flags) {
    return 1700000000u + doc * 7 + static_cast<unsigned>(flags);
}

// Collects what a stream receives.
struct Capture {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    std::string take() {
        std::fclose(stream);
        std::string out(text, size);
        std::free(text);
        return out;
    }
};

Document* read(const std::string& text) {
    return doc_read_string(text.data(), static_cast<int>(text.size()), 0);
}

// The hooks: targets gain a prefix, links an attribute; every text handed
// out is handed back, counted in the hook data (one per conversion).
struct HookCount {
    int out = 0;
    int back = 0;
};
char* url_hook(const char* text, int size, void* data) {
    ++static_cast<HookCount*>(data)->out;
    std::string s = "/via/" + std::string(text, static_cast<std::size_t>(size));
    return strdup(s.c_str());
}
char* attribute_hook(const char*, int size, void* data) {
    if (size % 2 == 0)
        return nullptr;
    ++static_cast<HookCount*>(data)->out;
    return strdup("data-odd=\"1\"");
}
void free_hook(char* text, void* data) {
    ++static_cast<HookCount*>(data)->back;
    std::free(text);
}

enum Way { BODY, STREAM, PAGE, HOOKS, LINES, WAYS };
const char* const kWayNames[] = {"body", "stream", "page", "hooks", "lines"};

// One conversion of a document under flags, the way given; seeded, so the
// bytes depend only on the document, the flags and the way.
std::string convert(const Sample& d, std::size_t index, int f, Way way) {
    const FlagWord flags = kFlagWords[f];
    const std::uint64_t seed = seed_of(index, f);
    switch (way) {
    case BODY: {
        Document* doc = read(d.text);
        doc_set_seed(doc, seed);
        doc_compile(doc, flags);
        char* html = nullptr;
        const int n = doc_generate_html(doc, &html);
        std::string out = n >= 0 ? std::string(html, static_cast<std::size_t>(n)) : "<failed>";
        doc_release(doc);
        return out;
    }
    case STREAM: {
        std::FILE* in = fmemopen(const_cast<char*>(d.text.data()), d.text.size(), "r");
        Document* doc = d.text.empty() ? read(d.text) : doc_read_stream(in, flags);
        if (in)
            std::fclose(in);
        doc_set_seed(doc, seed);
        Capture out;
        doc_convert(doc, out.stream, flags);
        return out.take();
    }
    case PAGE: {
        Document* doc = read(d.text);
        doc_set_seed(doc, seed);
        Capture out;
        if (const char* title = doc_title(doc))
            doc_write_line_html(doc, title, static_cast<int>(std::strlen(title)), out.stream, flags);
        page_write_xhtml(doc, flags, out.stream);
        return out.take();
    }
    case HOOKS: {
        HookCount count;
        Document* doc = read(d.text);
        doc_set_seed(doc, seed);
        doc_set_url_hook(doc, url_hook);
        doc_set_attribute_hook(doc, attribute_hook);
        doc_set_free_hook(doc, free_hook);
        doc_set_hook_data(doc, &count);
        doc_set_note_prefix(doc, "n");
        Capture out;
        doc_convert(doc, out.stream, flags);
        std::string html = out.take();
        if (count.out != count.back)
            fail("hooks: " + std::to_string(count.out) + " texts out, " + std::to_string(count.back) +
                 " back");
        return html + "\n[hook texts " + std::to_string(count.out) + "]";
    }
    case LINES: {
        // The document's first lines through every line operation; the
        // unseeded ones only where nothing is mangled.
        std::string out;
        std::istringstream lines(d.text);
        std::string line;
        Document* doc = read("");
        doc_set_seed(doc, seed);
        for (int i = 0; i < 12 && std::getline(lines, line); ++i) {
            const int n = static_cast<int>(line.size());
            Capture seeded;
            doc_write_line_html(doc, line.data(), n, seeded.stream, flags);
            out += seeded.take() + "\n";
            char* html = nullptr;
            const int m = line_html_string(line.data(), n, &html, flags);
            const std::string plain = m > 0 ? std::string(html, static_cast<std::size_t>(m)) : "";
            std::free(html);
            if (plain.find("&#") == std::string::npos)
                out += plain + "\n";
            // Anchor names render as text only, where addresses are mangled too.
            char* text_only = nullptr;
            const int t = line_html_string(line.data(), n, &text_only, TEXT_ONLY);
            const bool mangled = t > 0 && std::strstr(text_only, "&#");
            std::free(text_only);
            std::string label;
            line_emit_chars(
                line.data(), n,
                [](int ch, void* arg) { static_cast<std::string*>(arg)->push_back(static_cast<char>(ch)); },
                &label, 1);
            if (!mangled)
                out += label + "\n";
            char* copy = nullptr;
            const int k = xml_escape_copy(line.data(), n, &copy);
            out += k > 0 ? std::string(copy, static_cast<std::size_t>(k)) : "";
            std::free(copy);
            out += "\n";
        }
        doc_release(doc);
        return out;
    }
    default: return "";
    }
}

struct Job {
    std::size_t doc;
    int flags;
    Way way;
};

// ---------------------------------------------------------------- tags

// Names the documents never use, kept alive for the whole run (the table
// borrows them).
std::vector<std::string> make_tag_names() {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i)
        names.push_back("QQVARNELTAG" + std::to_string(i));
    return names;
}

// ---------------------------------------------------------------- load

int run_load() {
    const std::vector<Sample> docs = gather_documents();
    const std::vector<std::string> tag_names = make_tag_names();
    tag_define("SPAN", 0);

    std::vector<Job> jobs;
    for (std::size_t d = 0; d < docs.size(); ++d)
        for (int f = 0; f < kFlagCount; ++f)
            for (int w = 0; w < WAYS; ++w)
                jobs.push_back({d, f, static_cast<Way>(w)});

    // The one-thread baseline, with SPAN added and, for the documents that
    // use it, without.
    std::vector<std::string> expect(jobs.size());
    std::vector<std::string> expect_untagged(jobs.size());
    for (std::size_t j = 0; j < jobs.size(); ++j)
        expect[j] = convert(docs[jobs[j].doc], jobs[j].doc, jobs[j].flags, jobs[j].way);
    tag_clear_extra();
    for (std::size_t j = 0; j < jobs.size(); ++j)
        expect_untagged[j] = docs[jobs[j].doc].uses_span
                                 ? convert(docs[jobs[j].doc], jobs[j].doc, jobs[j].flags, jobs[j].way)
                                 : expect[j];
    tag_define("SPAN", 0);
    if (expect[0] == expect_untagged[0])
        fail("the built-in document does not tell SPAN added from SPAN missing");

    constexpr int kThreads = 8;
    for (int phase = 0; phase < 2; ++phase) {
        // Phase 0: a thread keeps adding tags; phase 1: it also clears them
        // all (SPAN with them) and adds SPAN back.
        const bool clearing = phase == 1;
        std::atomic<bool> done{false};
        std::latch start(kThreads + 1);
        std::thread adder([&] {
            start.arrive_and_wait();
            std::size_t next = 0;
            while (!done.load(std::memory_order_relaxed)) {
                tag_define(tag_names[next % tag_names.size()].c_str(), static_cast<int>(next % 2));
                tag_sort_extra();
                if (++next % 64 == 0 && clearing) {
                    tag_clear_extra();
                    tag_define("SPAN", 0);
                }
                std::this_thread::yield();
            }
        });
        std::vector<std::thread> workers;
        for (int t = 0; t < kThreads; ++t)
            workers.emplace_back([&, t] {
                start.arrive_and_wait();
                // Each thread walks the jobs from its own place, so that
                // different documents and ways meet at the same time.
                const std::size_t n = jobs.size();
                const std::size_t from = n * static_cast<std::size_t>(t) / kThreads;
                for (std::size_t k = 0; k < n; ++k) {
                    const std::size_t j = (from + k * (t % 2 ? 1 : n - 1)) % n;
                    const Job& job = jobs[j];
                    const std::string got = convert(docs[job.doc], job.doc, job.flags, job.way);
                    if (got == expect[j] || (clearing && got == expect_untagged[j]))
                        continue;
                    fail(std::string(clearing ? "clearing" : "adding") + ", thread " + std::to_string(t) +
                         ", " + docs[job.doc].name + ", flags " + std::to_string(kFlagWords[job.flags]) +
                         ", " + kWayNames[job.way] + ": " + first_difference(got, expect[j]));
                }
            });
        for (std::thread& w : workers)
            w.join();
        done = true;
        adder.join();
        tag_clear_extra();
        tag_define("SPAN", 0);
    }
    tag_clear_extra();
    std::fprintf(stderr, "concurrency_test: %zu conversions on %d threads, twice\n", jobs.size() * kThreads,
                 kThreads);
    return failures == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- cold start

// Every first of the process at once: the first compile, the first draw of
// the process-wide generator, the first tag table, each thread's first
// slabs.  Seeded outputs must be the one-thread ones computed afterwards;
// unseeded ones must decode to the same text; the host's rand() must be
// where it was.
int run_cold() {
    std::srand(42);
    const int host_first = std::rand();
    std::srand(42);

    const std::string text = "% Mail <title@example.org>\n% Someone\n% Today\n\n"
                             "<span>\nkept\n</span>\n\n"
                             "# Head <head@example.org>\n\nWrite to <a@example.org> and[^n].\n\n"
                             "[^n]: Note <n@example.net>.\n";
    const Sample doc{"(cold)", text, true};
    constexpr int kThreads = 12;
    std::vector<std::string> seeded(kThreads), unseeded(kThreads), line(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            if (t == 0)
                tag_define("SPAN", 0); // the first table, made while others compile
            seeded[t] = convert(doc, static_cast<std::size_t>(t % 3), 1, t % 2 ? PAGE : BODY);
            Document* d = read(text);
            doc_compile(d, AUTOLINK | FOOTNOTE); // no anchor names: they hold mangled bytes undecoded
            char* html = nullptr;
            const int n = doc_generate_html(d, &html);
            unseeded[t] = std::string(html, static_cast<std::size_t>(n));
            doc_release(d);
            char* l = nullptr;
            const int m = line_html_string("<x@example.org>", 15, &l, 0);
            line[t] = std::string(l, static_cast<std::size_t>(m));
            std::free(l);
        });
    for (std::thread& t : threads)
        t.join();

    if (std::rand() != host_first)
        fail("the host's rand() sequence moved");
    // Whether SPAN was there when a compile started is up to the timing.
    auto unseeded_now = [&text] {
        Document* d = read(text);
        doc_compile(d, AUTOLINK | FOOTNOTE);
        char* html = nullptr;
        const int n = doc_generate_html(d, &html);
        std::string out(html, static_cast<std::size_t>(n));
        doc_release(d);
        return out;
    };
    std::string with[3][2], without[3][2];
    for (int s = 0; s < 3; ++s)
        for (int p = 0; p < 2; ++p)
            with[s][p] = convert(doc, static_cast<std::size_t>(s), 1, p ? PAGE : BODY);
    const std::string unseeded_with = unseeded_now();
    tag_clear_extra();
    for (int s = 0; s < 3; ++s)
        for (int p = 0; p < 2; ++p)
            without[s][p] = convert(doc, static_cast<std::size_t>(s), 1, p ? PAGE : BODY);
    const std::string unseeded_without = unseeded_now();
    auto decoded = [](const std::string& html) {
        std::string out;
        for (std::size_t i = 0; i < html.size();) {
            if (html.compare(i, 2, "&#") == 0) {
                const bool hex = html[i + 2] == 'x';
                const std::size_t semi = html.find(';', i);
                out += static_cast<char>(
                    std::strtol(html.substr(i + (hex ? 3 : 2), semi - i - (hex ? 3 : 2)).c_str(), nullptr,
                                hex ? 16 : 10));
                i = semi + 1;
            } else {
                out += html[i++];
            }
        }
        return out;
    };
    for (int t = 0; t < kThreads; ++t) {
        const std::string& a = with[t % 3][t % 2];
        const std::string& b = without[t % 3][t % 2];
        if (seeded[t] != a && seeded[t] != b)
            fail("cold start, thread " + std::to_string(t) + ": " + first_difference(seeded[t], a));
        if (decoded(unseeded[t]) != decoded(unseeded_with) &&
            decoded(unseeded[t]) != decoded(unseeded_without))
            fail("cold start, thread " + std::to_string(t) +
                 ", unseeded: " + first_difference(decoded(unseeded[t]), decoded(unseeded_with)));
        if (decoded(line[t]) != "<a href=\"mailto:x@example.org\">x@example.org</a>")
            fail("cold start, thread " + std::to_string(t) + ", line: " + line[t]);
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "load")
        return run_load();
    if (mode == "cold")
        return run_cold();
    std::fprintf(stderr, "usage: concurrency_test load|cold\n");
    return 2;
}
