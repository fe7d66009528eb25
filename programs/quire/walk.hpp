// Finding the pages to make: each SOURCE operand (a file, or a folder walked
// for .md, .markdown and .text files) and each --files-from list becomes
// jobs, each with the path of its page.  Hidden entries are skipped,
// symbolic links followed, loops and the output folder never entered.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "jobs.hpp"
#include "report.hpp"
#include "settings.hpp"

namespace quire {

using FileKey = std::pair<dev_t, ino_t>;

// What the workers need to know about the whole run; fixed before they start.
struct Plan {
    explicit Plan(const Settings& given) : settings(given) {}
    const Settings& settings;
    bool has_out = false; // the output folder exists: its path and identity
    std::string out_path;
    FileKey out{};
    std::set<FileKey> operands;        // files named on the command line: no page replaces them
    std::optional<std::uint64_t> seed; // SOURCE_DATE_EPOCH: every document's mangling seed
    unsigned threads = 1;              // workers taking the jobs
};

// Whether a walk takes a file of this name as a source.
bool is_markdown_name(std::string_view name);

// Creates the output folder (and its parents) and notes the files named on
// the command line; false after reporting why the output folder cannot be
// had.
bool prepare_plan(Plan& plan, Report& report);

// Adds a job for every page, in the order found (a folder's files by name,
// then its folders by name), and closes the list.  Failures are reported
// and counted in `tally`.
void walk_sources(const Plan& plan, JobList& jobs, Report& report, Tally& tally);

} // namespace quire
