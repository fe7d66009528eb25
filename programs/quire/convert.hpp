// Making one page: the source read straight into the document, the page
// written through a file linked in or renamed over the destination.  One
// Converter per worker thread; it keeps its buffers, its streams and its
// folders' descriptors from page to page.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/atomic_file.hpp"
#include "jobs.hpp"
#include "report.hpp"
#include "walk.hpp"

namespace quire {

// A worker's own descriptors for the folders of its jobs, by folder
// number: the system then need not walk a folder's path again for each
// file opened in it.  Each number has one slot; a folder whose slot is
// taken replaces the one there (the walk hands out the jobs of a few
// dozen folders at a time, numbered in turn, so they rarely meet).
class FolderSlots {
  public:
    // At most `descriptors` open at once (none: every file is named by its
    // path, as where workers sharing one table have no room left to share).
    explicit FolderSlots(std::size_t descriptors);
    FolderSlots(const FolderSlots&) = delete;
    FolderSlots& operator=(const FolderSlots&) = delete;
    ~FolderSlots();

    // The descriptor of folder `number`, in which `path` names a file, or
    // AT_FDCWD (number 0, or the folder cannot be opened): the file is then
    // named by `path` whole.  Sets `name` to what names the file there.
    int find(std::uint32_t number, const char* path, const char*& name);

  private:
    struct Slot {
        std::uint32_t number = 0;
        int fd = -1;
    };
    std::vector<Slot> slots_;
};

// Ends the making of pages, for a run that is to stop (a signal): no page
// is begun or put in place after it, and it returns once every page being
// written is done or abandoned, its temporary file removed.  The workers
// remove their own: the folders are named by descriptors in their tables.
void stop_making_pages();

// A stream that one worker reads all its sources through, each lent the
// stream in turn: the document takes the bytes straight from the file into
// its own storage, so the worker keeps no copy of its largest source (a
// whole copy, kept for the rest of the run, for each worker), and making a
// stream per source would take the C library's process-wide list lock.
// (Buffered: without a buffer the C library reads such a stream a byte at
// a time.)  A read that falls short of what was asked has met the end of
// the file, so a file that keeps its size takes one read.
struct SourceStream {
    std::FILE* stream = nullptr; // null where it could not be made
    int fd = -1;                 // the source read now
    bool ended = false;
    int error = 0;           // errno value of a failed read
    std::uint64_t bytes = 0; // read from this source
    char buffer[64 * 1024];
    SourceStream();
    SourceStream(const SourceStream&) = delete;
    SourceStream& operator=(const SourceStream&) = delete;
    ~SourceStream();
    // Lends the stream to the open source `source`.
    void lend(int source);
};

class Converter {
  public:
    // `descriptors`: how many folders the converter may hold open.
    Converter(const Plan& plan, Report& report, Tally& tally, std::size_t descriptors);
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter();
    // Makes the job's page, or reports why not; counts either in the tally.
    void run(const Job& job);

  private:
    enum class Outcome { DONE, MAKE, AGAIN };
    // Makes the page; AGAIN where one turned up that the walk did not see
    // (`unseen`: not looked for), to be looked at and made again.
    Outcome convert(const Job& job, bool unseen);
    // Checks the page there: MAKE, or DONE when it is refused or skipped.
    Outcome look_at_page(const Job& job, varnel::AtomicFile& out, int folder, const char* name,
                         const struct stat& source, int& refused);
    Outcome fail(const std::string& path, const std::string& reason) {
        report_.message(path, reason);
        Tally::bump(tally_.failed);
        return Outcome::DONE;
    }

    const Plan& plan_;
    Report& report_;
    Tally& tally_;
    SourceStream sources_; // every source is read through it
    FolderSlots folders_;
    alignas(64) std::atomic<int> unfinished_{0}; // pages begun, not yet done (stop_making_pages)
    // The buffer outlives the stream that uses it.
    std::unique_ptr<char[]> out_buffer_;
    varnel::LentStream stream_; // every page is written through it
};

} // namespace quire
