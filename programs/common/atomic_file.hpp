// Output files that replace their destination only when complete: the
// programs write a page into a temporary file beside the destination and
// rename it over the destination once every byte reached the file, so a
// failed run (full disk, bad destination, killed mid-way) never leaves a
// truncated page where a good one stood.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace varnel {

struct AtomicFile;

// A stream that one thread lends to the files it makes, one after another,
// with the buffer it was given once: making and closing a stream for each
// file takes a lock the C library holds for the whole process, which
// threads making many small pages wait on.  `stream` is null where the
// stream could not be made; the files then make their own.
struct LentStream {
    std::FILE* stream = nullptr;
    AtomicFile* file = nullptr; // the file written now; without one, writes are dropped

    LentStream();
    LentStream(const LentStream&) = delete;
    LentStream& operator=(const LentStream&) = delete;
    ~LentStream();
};

// One output file being written.  `stream` writes into a fresh file in
// the destination's folder; nothing touches `destination` until
// atomic_file_commit.  For a destination that does not exist yet, the
// file has no name until the commit links it in as the destination
// (`unnamed`; where the system cannot make such files, a named one as
// below); otherwise it is `temporary`, renamed over the destination.
// Abandoned (temporary removed) when destroyed uncommitted; it stays
// where it was made (the stream points back to it).  A destination that
// exists and is neither a regular file nor a folder (a device, a pipe) is
// written in place, `temporary` empty and `unnamed` false.
struct AtomicFile {
    std::FILE* stream = nullptr;
    LentStream* lender = nullptr; // set before atomic_file_create to write through it
    int dir = AT_FDCWD;           // the folder `destination` is relative to (not owned)
    std::string destination;      // the name given (a symbolic link is followed)
    std::string temporary;        // the named temporary file, or empty
    bool unnamed = false;         // the file has no name until the commit
    bool keep_appeared = false;   // from atomic_file_create_new: a destination that appeared stays
    int fd = -1;                  // under `stream`
    int error = 0;                // errno value of the first failed write
    // Set by atomic_file_prepare: what the destination is now.
    bool exists = false;
    struct stat existing {};

    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();
};

// Creates the temporary file for `destination` and opens `file.stream` on
// it.  The page will keep an existing destination's permission bits (and
// its owner and group, where the process may give them); a new
// one gets 0666 less the umask.  0, or the errno value of the failure
// (EISDIR for a folder, EACCES for a file that may not be written;
// nothing is left behind).  The same as atomic_file_prepare, then
// atomic_file_create.
int atomic_file_open(AtomicFile& file, const char* destination);

// The first half of atomic_file_open, for a caller that wants to look at
// the destination before making its page: follows symbolic links to the
// name the page will have (`file.destination`) and notes whether a file is
// there (`file.exists`, `file.existing`, also when it is refused).  0, or
// the errno value of atomic_file_open's refusals (ELOOP, EISDIR, EACCES).
int atomic_file_prepare(AtomicFile& file, const char* destination);

// atomic_file_prepare for a `destination` relative to the open folder
// `folder` (AT_FDCWD: the working folder), which must stay open until the
// file is committed or abandoned: the system then need not walk the
// folder's path again for each step.
int atomic_file_prepare_at(AtomicFile& file, int folder, const char* destination);

// The second half: creates the temporary file for a destination that
// atomic_file_prepare accepted and opens `file.stream` on it.
int atomic_file_create(AtomicFile& file);

// For a caller that knows `destination` (relative to the open folder
// `folder`, which stays open until the commit or abandon) was not there a
// moment ago, from a listing of the folder: makes the unnamed file for it
// without looking it up.  Should a file of that name have appeared by the
// commit, the commit leaves it alone and fails with EEXIST; the caller
// then starts over with atomic_file_prepare_at.  0, or ENOTSUP where the
// file cannot be made so (no unnamed files here, say): the caller then
// goes the way of atomic_file_prepare_at as well, which tells why.
int atomic_file_create_new(AtomicFile& file, int folder, const char* destination);

// Flushes and closes the stream and renames the temporary file over the
// destination.  0, or the errno value of the first failure (EIO when a
// write failed without one); on failure the temporary file is removed and
// the destination is as it was.
int atomic_file_commit(AtomicFile& file);

// Closes the stream and removes the temporary file, if any.
void atomic_file_abandon(AtomicFile& file);

} // namespace varnel
