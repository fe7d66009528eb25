"""Per-document rate of varnel.markdown on the corpus files of 8 KB and more,
against the library's own rate on the same documents, and 8 Python
threads against one.

    PYTHONPATH=BUILD/python /usr/bin/python3 bench/python_rate.py [--cpp BUILD/pipeline_bench]

With --cpp, the C++ figures come from pipeline_bench's BM_PipelineFilesOver8K
on 1 and 8 threads (the same documents: each file followed by a blank line,
as the benchmark reads them).  The corpus is $VARNEL_CORPUS or ../shared/corpus/docs beside
the checkout.
"""

import argparse
import json
import os
import pathlib
import subprocess
import threading
import time

import varnel

ROOT = pathlib.Path(__file__).resolve().parents[1]


def large_documents(corpus, least=8192):
    files = sorted(p for p in corpus.rglob("*.md") if p.is_file() and not p.is_symlink())
    files.sort(key=lambda p: p.relative_to(corpus).as_posix().encode())
    return [p.read_bytes() + b"\n\n" for p in files if p.stat().st_size >= least]


def best_rate(convert, docs, rounds, seconds):
    """The best of `rounds` timings of converting every document, each round
    repeating the list until `seconds` have passed; documents per second."""
    best = 0.0
    for _ in range(rounds):
        count = 0
        began = time.perf_counter()
        while True:
            for doc in docs:
                convert(doc)
            count += len(docs)
            elapsed = time.perf_counter() - began
            if elapsed >= seconds:
                break
        best = max(best, count / elapsed)
    return best


def threaded_rate(docs, threads, passes):
    """Documents per second with `threads` threads, each converting the list `passes` times."""
    barrier = threading.Barrier(threads + 1)

    def work():
        barrier.wait()
        for _ in range(passes):
            for doc in docs:
                varnel.markdown(doc)

    pool = [threading.Thread(target=work) for _ in range(threads)]
    for t in pool:
        t.start()
    barrier.wait()
    began = time.perf_counter()
    for t in pool:
        t.join()
    return threads * passes * len(docs) / (time.perf_counter() - began)


def cpp_rates(program, corpus):
    """pipeline_bench's documents per second on 1 and on 8 threads (the median of 3 runs)."""
    out = subprocess.run(
        [program, "--benchmark_filter=BM_PipelineFilesOver8K", "--benchmark_format=json",
         "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"],
        check=True, capture_output=True, text=True, env=dict(os.environ, VARNEL_CORPUS=str(corpus)),
    ).stdout
    rates = {}
    for run in json.loads(out)["benchmarks"]:
        if run.get("aggregate_name") == "median":
            rates[run["threads"]] = run["docs_per_s"]
    return rates


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cpp", help="pipeline_bench built with -DVARNEL_BENCH=ON")
    parser.add_argument("--rounds", type=int, default=3, help="timing rounds of each side per turn")
    parser.add_argument("--turns", type=int, default=3, help="turns the Python and C++ sides take")
    parser.add_argument("--seconds", type=float, default=1.0, help="length of one timing round")
    parser.add_argument("--threads", type=int, default=8)
    args = parser.parse_args()

    corpus = pathlib.Path(os.environ.get("VARNEL_CORPUS") or ROOT.parent / "shared" / "corpus" / "docs")
    docs = large_documents(corpus)
    texts = [d.decode("utf-8", "surrogateescape") for d in docs]
    size = sum(len(d) for d in docs)
    print("corpus: %s, %d documents of 8 KB or more, %.1f MB" % (corpus, len(docs), size / 1e6))

    # The two sides take turns, so that a change in the machine's load
    # touches both; each keeps its best figure.
    as_bytes = as_str = 0.0
    native = {}
    for _ in range(args.turns):
        as_bytes = max(as_bytes, best_rate(varnel.markdown, docs, args.rounds, args.seconds))
        as_str = max(as_str, best_rate(varnel.markdown, texts, args.rounds, args.seconds))
        if args.cpp:
            for threads, rate in cpp_rates(args.cpp, corpus).items():
                native[threads] = max(native.get(threads, 0.0), rate)
    print("varnel.markdown(bytes): %8.0f docs/s" % as_bytes)
    print("varnel.markdown(str):   %8.0f docs/s" % as_str)
    if native:
        print("C++ in process:         %8.0f docs/s" % native[1])
        print("bytes / C++: %.3f   str / C++: %.3f" % (as_bytes / native[1], as_str / native[1]))

    passes = max(1, int(as_bytes * args.seconds * 2 / len(docs)))
    one = max(threaded_rate(docs, 1, passes) for _ in range(3))
    many = max(threaded_rate(docs, args.threads, passes) for _ in range(3))
    print("1 thread:   %8.0f docs/s" % one)
    print("%d threads: %8.0f docs/s  (%.2f times one thread; %d cores)" % (args.threads, many, many / one, os.cpu_count()))
    if 8 in native:
        print("C++, 8 threads: %8.0f docs/s  (%.2f times one thread)" % (native[8], native[8] / native[1]))


if __name__ == "__main__":
    main()
