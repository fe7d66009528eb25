// Making one page: the source read in one go, the page written through a
// temporary file renamed over the destination.  One Converter per worker
// thread; it keeps its buffers from page to page.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/atomic_file.hpp"
#include "jobs.hpp"
#include "report.hpp"
#include "walk.hpp"

namespace quire {

class Converter {
  public:
    Converter(const Plan& plan, Report& report, Tally& tally);
    // Makes the job's page, or reports why not; counts either in the tally.
    void run(const Job& job);

  private:
    void convert(const Job& job);
    void fail(const std::string& path, const std::string& reason) {
        report_.message(path, reason);
        Tally::bump(tally_.failed);
    }
    // Reads the open file whole into source_; its length, or -1 with errno.
    long read_source(int fd, long size_hint);

    const Plan& plan_;
    Report& report_;
    Tally& tally_;
    std::unique_ptr<char[]> source_;
    std::size_t source_room_ = 0;
    varnel::LentStream stream_;          // every page is written through it
    std::unique_ptr<char[]> out_buffer_; // its buffer
};

} // namespace quire
