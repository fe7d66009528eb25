// Throughput of the library's own pipeline (read, compile, generate, release)
// over the real-world corpus held in memory, in MB/s.  The corpus is put
// together the way corpus/make-big.sh does it: every docs/**/*.md file in
// byte order of its path, each followed by one blank line, so the numbers
// here match runs of the programs on make-big.sh output.
//
//   pipeline_bench [--benchmark_filter=...]      corpus: $VARNEL_CORPUS or the
//                                                 directory set at build time
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "varnel/varnel.hpp"

namespace {

namespace fs = std::filesystem;

struct Corpus {
    std::vector<std::string> files; // each file's bytes plus "\n\n"
    std::string whole;              // all of them, concatenated
    std::string error;
};

std::string corpus_dir() {
    if (const char* dir = std::getenv("VARNEL_CORPUS"); dir && *dir)
        return dir;
    return VARNEL_CORPUS_DIR;
}

Corpus load_corpus() {
    Corpus corpus;
    fs::path root = corpus_dir();
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->symlink_status().type() == fs::file_type::regular && it->path().extension() == ".md")
            names.push_back(it->path().lexically_relative(root).generic_string());
    }
    if (ec || names.empty()) {
        corpus.error = "no corpus files under " + root.string() + " (set VARNEL_CORPUS)";
        return corpus;
    }
    // std::string compares bytes as unsigned, like sort(1) under LC_ALL=C.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::ifstream in(root / name, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes += "\n\n";
        corpus.whole += bytes;
        corpus.files.push_back(std::move(bytes));
    }
    return corpus;
}

const Corpus& corpus() {
    static const Corpus loaded = load_corpus();
    return loaded;
}

// The whole corpus `copies` times over, as one document.
const std::string& whole_times(int copies) {
    static std::vector<std::string> cache(16);
    std::string& text = cache.at(static_cast<std::size_t>(copies));
    if (text.empty())
        for (int i = 0; i < copies; ++i)
            text += corpus().whole;
    return text;
}

bool usable(benchmark::State& state) {
    if (!corpus().error.empty()) {
        state.SkipWithError(corpus().error.c_str());
        return false;
    }
    return true;
}

int convert(const std::string& text, varnel::FlagWord flags) {
    varnel::Document* doc = varnel::doc_read_string(text.data(), static_cast<int>(text.size()), flags);
    varnel::doc_compile(doc, flags);
    char* html = nullptr;
    int size = varnel::doc_generate_html(doc, &html);
    benchmark::DoNotOptimize(html);
    varnel::doc_release(doc);
    return size;
}

// Reading alone: bytes to source lines, then release.
void BM_Read(benchmark::State& state) {
    if (!usable(state))
        return;
    const std::string& text = corpus().whole;
    for (auto _ : state) {
        varnel::Document* doc = varnel::doc_read_string(text.data(), static_cast<int>(text.size()), 0);
        benchmark::DoNotOptimize(doc);
        varnel::doc_release(doc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);

// Reading and compiling to the block tree, no output.
void BM_ReadCompile(benchmark::State& state) {
    if (!usable(state))
        return;
    const std::string& text = corpus().whole;
    for (auto _ : state) {
        varnel::Document* doc = varnel::doc_read_string(text.data(), static_cast<int>(text.size()), 0);
        varnel::doc_compile(doc, 0);
        benchmark::DoNotOptimize(doc);
        varnel::doc_release(doc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
}
BENCHMARK(BM_ReadCompile)->Unit(benchmark::kMillisecond);

// The whole pipeline on one document made of the corpus `copies` times
// (the argument): MB/s should not fall as the document grows.
void BM_Pipeline(benchmark::State& state) {
    if (!usable(state))
        return;
    const std::string& text = whole_times(static_cast<int>(state.range(0)));
    long long out = 0;
    for (auto _ : state)
        out = convert(text, 0);
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
    state.counters["html_bytes"] = static_cast<double>(out);
}
BENCHMARK(BM_Pipeline)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// The whole pipeline with every corpus file as a document of its own.
void BM_PipelinePerFile(benchmark::State& state) {
    if (!usable(state))
        return;
    for (auto _ : state)
        for (const std::string& file : corpus().files)
            convert(file, 0);
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(corpus().whole.size()));
}
BENCHMARK(BM_PipelinePerFile)->Unit(benchmark::kMillisecond);

// Every corpus file of 8 KB or more as a document of its own: the C++ side
// of bench/python_rate.py, which converts the same documents through the
// Python package (docs_per_s is the figure to compare), on one thread and
// on eight.
void BM_PipelineFilesOver8K(benchmark::State& state) {
    if (!usable(state))
        return;
    std::vector<const std::string*> large;
    long long bytes = 0;
    for (const std::string& file : corpus().files)
        if (file.size() - 2 >= 8192) {
            large.push_back(&file);
            bytes += static_cast<long long>(file.size());
        }
    for (auto _ : state)
        for (const std::string* file : large)
            convert(*file, 0);
    state.SetBytesProcessed(state.iterations() * bytes);
    // Every thread adds its documents; kAvgThreads keeps one thread's count,
    // which times the iterations of all threads over the wall time is the
    // documents per second of the whole run.
    state.counters["docs_per_s"] =
        benchmark::Counter(static_cast<double>(large.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_PipelineFilesOver8K)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
