// Output files that replace their destination only when complete (see
// atomic_file.hpp): a new page is an unnamed file linked in on commit, a
// page that replaces another a temporary file renamed over it.
#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace varnel {
namespace {

// Distinct for every call in the process, and unlikely to repeat across
// processes; O_EXCL settles any collision that remains.
std::uint64_t next_name_seed() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x = counter.fetch_add(1, std::memory_order_relaxed);
    x ^= static_cast<std::uint64_t>(getpid()) << 32;
    x ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // splitmix64 finaliser: nearby seeds give unrelated names.
    x += 0x9e3779b97f4a7c15u;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
}

// The name the page finally lands under: a symbolic link is followed, so
// the link stays and its target gets the page, also a target that does
// not exist yet (as opening the link for writing would create it); empty
// for a loop of links.  `exists` and `st` tell what is there: the lstat
// of a name that is not a link is its stat, so one look-up serves both.
std::string resolve_destination(int dir, const char* destination, bool& exists, struct stat& st) {
    std::string name = destination;
    for (int hops = 0; hops < 40; ++hops) { // the kernel's own limit
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            exists = false;
            return name;
        }
        exists = true;
        if (!S_ISLNK(st.st_mode))
            return name;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        ssize_t n = readlinkat(dir, name.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
            exists = fstatat(dir, name.c_str(), &st, 0) == 0;
            return name;
        }
        target.resize(static_cast<std::size_t>(n));
        std::size_t slash = name.rfind('/');
        if (target[0] == '/' || slash == std::string::npos)
            name = std::move(target);
        else
            name.replace(slash + 1, std::string::npos, target);
    }
    return std::string(); // a loop of links: nothing to write to
}

// Tries fresh names "<folder>/.<name>.XXXXXX" for `destination` until
// `attempt(candidate)` does not fail with EEXIST; its result (-1 with
// errno set on failure), the name taken in `temporary`.
template <class Attempt>
int with_fresh_name(const std::string& destination, std::string& temporary, Attempt attempt) {
    constexpr std::size_t NAME_ROOM = 200; // leaves room under NAME_MAX
    std::size_t slash = destination.rfind('/');
    std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::size_t name_size = destination.size() - base;
    if (name_size > NAME_ROOM)
        name_size = NAME_ROOM;
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string candidate;
    for (int attempt_count = 0; attempt_count < 100; ++attempt_count) {
        std::uint64_t bits = next_name_seed();
        candidate.assign(destination, 0, base);
        candidate += '.';
        candidate.append(destination, base, name_size);
        candidate += '.';
        for (int i = 0; i < 6; ++i) {
            candidate += LETTERS[bits % (sizeof LETTERS - 1)];
            bits /= sizeof LETTERS - 1;
        }
        int result = attempt(candidate);
        if (result >= 0) {
            temporary = std::move(candidate);
            return result;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// Creates a fresh named file for `destination`; the descriptor, or -1
// with errno set.
int create_temporary(int dir, const std::string& destination, std::string& temporary) {
    return with_fresh_name(destination, temporary, [dir](const std::string& candidate) {
        // 0666: the kernel takes the umask off, as for any new file.
        return ::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    });
}

// Gives the replacement the owner and group of the page it replaces, as far
// as the process may (the superuser: both; others: a group they are in),
// so that a page stays its owner's as when written in place; otherwise it
// is the writer's, as a new file.  Before the mode: a change of owner
// clears the set-id bits.
void keep_owner(int fd, const struct stat& existing) {
    if (existing.st_uid == geteuid() && existing.st_gid == getegid())
        return;
    if (fchown(fd, existing.st_uid, existing.st_gid) != 0 && existing.st_gid != getegid() &&
        fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0)
        return; // the writer's, as a new file
}

// A file without a name in the destination's folder, or -1 where the
// system cannot make one (or could not link it in later): it is made
// without a folder entry, so making it and linking it in at the end cost
// the folder one entry instead of a temporary one created, looked up,
// removed and the destination's added.  Linking in needs /proc's names
// of open files on systems that let only privileged processes link a
// descriptor directly: the calling thread's names, since a thread may have
// a descriptor table of its own.
// Set once linking in failed where a named file would do: the later pages
// of the run go straight to named files instead of being copied there.
std::atomic<bool> links_refused{false};

int create_unnamed(int dir, const std::string& destination) {
    static const bool can_link = access("/proc/thread-self/fd", F_OK) == 0;
    if (!can_link || links_refused.load(std::memory_order_relaxed))
        return -1;
    std::size_t slash = destination.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".")
                         : slash == 0               ? std::string("/")
                                                    : destination.substr(0, slash);
    // Readable too: where it cannot be linked in, its bytes are copied out.
    return ::openat(dir, folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
}

// Gives the unnamed file open on `fd` the name `path`: 0, or -1 with
// errno set (EEXIST when the name is taken).
int link_descriptor(int fd, int dir, const char* path) {
    // Refused to unprivileged processes before Linux 6.10 (ENOENT); then
    // /proc's name for the descriptor does it.
    static std::atomic<bool> by_descriptor{true};
    bool tried = by_descriptor.load(std::memory_order_relaxed);
    if (tried) {
        if (linkat(fd, "", dir, path, AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT)
            return -1;
    }
    char proc_name[48];
    std::snprintf(proc_name, sizeof proc_name, "/proc/thread-self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc_name, dir, path, AT_SYMLINK_FOLLOW) != 0)
        return -1;
    if (tried) // the direct way is refused, not the folder missing
        by_descriptor.store(false, std::memory_order_relaxed);
    return 0;
}

// Writes all `size` bytes to `fd`: 0, or the errno value of the failure
// (EIO for a write that took nothing).
int write_all(int fd, const char* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Copies the bytes of the unnamed file into a fresh named file and renames
// that over the destination: 0, or the errno value of the failure (the
// named file is then removed).
int copy_in(AtomicFile& file) {
    std::string temporary;
    int out = create_temporary(file.dir, file.destination, temporary);
    if (out < 0)
        return errno;
    int reason = 0;
    char buffer[16384];
    for (off_t at = 0; !reason;) {
        ssize_t n = ::pread(file.fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            reason = n < 0 ? errno : 0;
            break;
        }
        at += n;
        reason = write_all(out, buffer, static_cast<std::size_t>(n));
    }
    if (::close(out) != 0 && !reason)
        reason = errno;
    if (!reason && renameat(file.dir, temporary.c_str(), file.dir, file.destination.c_str()) != 0)
        reason = errno;
    if (reason)
        ::unlinkat(file.dir, temporary.c_str(), 0);
    return reason;
}

// Links the unnamed file in as its destination: 0, or the errno value of
// the failure.  A destination that appeared since the file was opened is
// replaced, as a named temporary file would replace it.  Where the link is
// refused (a file system or sandbox without links: EPERM, EXDEV, ...), the
// bytes go to a named file instead, as they would have from the start.
int link_in(AtomicFile& file) {
    if (link_descriptor(file.fd, file.dir, file.destination.c_str()) == 0)
        return 0;
    if (errno == EEXIST && file.keep_appeared)
        return EEXIST;
    if (errno == EEXIST) {
        std::string temporary;
        int fd = file.fd;
        int dir = file.dir;
        if (with_fresh_name(file.destination, temporary, [fd, dir](const std::string& candidate) {
                return link_descriptor(fd, dir, candidate.c_str());
            }) == 0) {
            if (renameat(dir, temporary.c_str(), dir, file.destination.c_str()) == 0)
                return 0;
            int reason = errno;
            ::unlinkat(dir, temporary.c_str(), 0);
            return reason;
        }
        // A taken name is found before a refused link: the refusal shows
        // only now.
    }
    if (errno == ENOENT || errno == ENOTDIR) // the folder is gone
        return errno;
    int reason = copy_in(file);
    if (!reason)
        links_refused.store(true, std::memory_order_relaxed);
    return reason;
}

// The stream writes through these, so the reason of the first failed
// write is kept (stdio itself only remembers that one failed).
ssize_t write_to(AtomicFile* file, const char* data, std::size_t size) {
    if (int reason = write_all(file->fd, data, size)) {
        if (!file->error)
            file->error = reason;
        return 0; // stdio marks the stream failed
    }
    return static_cast<ssize_t>(size);
}

ssize_t write_cookie(void* cookie, const char* data, std::size_t size) {
    return write_to(static_cast<AtomicFile*>(cookie), data, size);
}

int close_cookie(void* cookie) {
    auto* file = static_cast<AtomicFile*>(cookie);
    int result = ::close(file->fd);
    if (result != 0 && !file->error)
        file->error = errno;
    file->fd = -1;
    return result;
}

// A lent stream writes into the file it is lent to; what is left in its
// buffer when a file gives it back unflushed is dropped.
ssize_t write_lent(void* cookie, const char* data, std::size_t size) {
    AtomicFile* file = static_cast<LentStream*>(cookie)->file;
    return file ? write_to(file, data, size) : static_cast<ssize_t>(size);
}

// Takes a lent stream back from its file, empty and without an error, and
// closes the file's descriptor: 0, or the errno value of a failed close.
int give_back(AtomicFile& file) {
    LentStream& lender = *file.lender;
    lender.file = nullptr;
    std::fflush(lender.stream);
    std::clearerr(lender.stream);
    file.stream = nullptr;
    int result = ::close(file.fd);
    file.fd = -1;
    return result == 0 ? 0 : errno;
}

// Wraps the descriptor in the stream; false (descriptor closed, errno set)
// when the stream cannot be made.
bool attach_stream(AtomicFile& file, int fd) {
    file.fd = fd;
    file.error = 0;
    if (file.lender && file.lender->stream && !file.lender->file) {
        file.lender->file = &file;
        file.stream = file.lender->stream;
        return true;
    }
    cookie_io_functions_t io{};
    io.write = write_cookie;
    io.close = close_cookie;
    file.stream = fopencookie(&file, "w", io);
    if (file.stream)
        return true;
    int reason = errno;
    ::close(fd);
    file.fd = -1;
    errno = reason;
    return false;
}

// Flushes the stream: the errno value of the first failure seen while
// writing or flushing, else 0.
int flush_stream(AtomicFile& file) {
    errno = 0;
    bool failed = std::fflush(file.stream) != 0;
    failed = std::ferror(file.stream) != 0 || failed;
    if (file.error)
        return file.error;
    if (failed)
        return errno ? errno : EIO;
    return 0;
}

// Flushes and closes the stream; the errno value of the first failure seen
// while writing, flushing or closing, else 0.
int close_stream(AtomicFile& file) {
    int reason = flush_stream(file);
    if (file.lender && file.stream == file.lender->stream) {
        int closed = give_back(file);
        if (reason)
            return reason;
        return file.error ? file.error : closed;
    }
    errno = 0;
    bool failed = std::fclose(file.stream) != 0;
    file.stream = nullptr;
    if (reason)
        return reason;
    if (file.error)
        return file.error;
    if (failed)
        return errno ? errno : EIO;
    return 0;
}

} // namespace

LentStream::LentStream() {
    cookie_io_functions_t io{};
    io.write = write_lent;
    stream = fopencookie(this, "w", io);
}

LentStream::~LentStream() {
    if (stream)
        std::fclose(stream);
}

AtomicFile::~AtomicFile() { atomic_file_abandon(*this); }

int atomic_file_open(AtomicFile& file, const char* destination) {
    if (int reason = atomic_file_prepare(file, destination))
        return reason;
    return atomic_file_create(file);
}

int atomic_file_prepare(AtomicFile& file, const char* destination) {
    return atomic_file_prepare_at(file, AT_FDCWD, destination);
}

int atomic_file_prepare_at(AtomicFile& file, int folder, const char* destination) {
    atomic_file_abandon(file);
    file.keep_appeared = false;
    file.dir = folder;
    file.destination = resolve_destination(folder, destination, file.exists, file.existing);
    if (file.destination.empty())
        return ELOOP;
    if (file.exists && S_ISDIR(file.existing.st_mode))
        return EISDIR;
    // A file that may not be written stays as it is, as when it was opened
    // for writing in place: renaming over it would need only the folder.
    if (file.exists && faccessat(file.dir, file.destination.c_str(), W_OK, AT_EACCESS) != 0)
        return errno;
    return 0;
}

int atomic_file_create(AtomicFile& file) {
    const std::string& target = file.destination;
    if (file.exists && !S_ISREG(file.existing.st_mode)) {
        // A device or pipe is written in place: renaming over it would
        // replace the node itself.
        int fd = ::openat(file.dir, target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0 || !attach_stream(file, fd))
            return errno;
        return 0;
    }
    if (!file.exists) {
        int fd = create_unnamed(file.dir, target);
        if (fd >= 0) {
            if (!attach_stream(file, fd))
                return errno;
            file.unnamed = true;
            return 0;
        }
        // Not on this file system (or system): a named file as below.
    }
    std::string temporary;
    int fd = create_temporary(file.dir, target, temporary);
    if (fd < 0)
        return errno;
    if (file.exists)
        keep_owner(fd, file.existing);
    if (file.exists && fchmod(fd, file.existing.st_mode & 07777) != 0) {
        int reason = errno;
        ::close(fd);
        ::unlinkat(file.dir, temporary.c_str(), 0);
        return reason;
    }
    if (!attach_stream(file, fd)) {
        int reason = errno;
        ::unlinkat(file.dir, temporary.c_str(), 0);
        return reason;
    }
    file.temporary = std::move(temporary);
    return 0;
}

int atomic_file_create_new(AtomicFile& file, int folder, const char* destination) {
    atomic_file_abandon(file);
    file.dir = folder;
    file.destination = destination;
    file.exists = false;
    file.keep_appeared = true;
    int fd = create_unnamed(file.dir, file.destination);
    if (fd < 0 || !attach_stream(file, fd))
        return ENOTSUP;
    file.unnamed = true;
    return 0;
}

int atomic_file_commit(AtomicFile& file) {
    if (!file.stream)
        return EBADF;
    if (file.unnamed) {
        file.unnamed = false;
        int reason = flush_stream(file);
        if (!reason)
            reason = link_in(file);
        bool linked = !reason;
        int closed = close_stream(file);
        if (linked && closed) { // the page may lack what the close failed to write
            ::unlinkat(file.dir, file.destination.c_str(), 0);
            reason = closed;
        }
        return reason;
    }
    int reason = close_stream(file);
    if (file.temporary.empty()) // written in place
        return reason;
    if (!reason && renameat(file.dir, file.temporary.c_str(), file.dir, file.destination.c_str()) != 0)
        reason = errno;
    if (reason) {
        ::unlinkat(file.dir, file.temporary.c_str(), 0);
        file.temporary.clear();
        return reason;
    }
    file.temporary.clear();
    return 0;
}

void atomic_file_abandon(AtomicFile& file) {
    if (file.lender && file.stream && file.stream == file.lender->stream) {
        give_back(file); // what it held is dropped
    } else if (file.stream) {
        std::fclose(file.stream);
        file.stream = nullptr;
    }
    file.unnamed = false; // an unnamed file goes with its descriptor
    if (!file.temporary.empty()) {
        ::unlinkat(file.dir, file.temporary.c_str(), 0);
        file.temporary.clear();
    }
}

} // namespace varnel
