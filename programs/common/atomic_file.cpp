// Output files that replace their destination only when complete (see
// atomic_file.hpp): temporary file beside the destination, rename on commit.
#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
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
// for a loop of links.
std::string resolve_destination(const char* destination) {
    std::string name = destination;
    for (int hops = 0; hops < 40; ++hops) { // the kernel's own limit
        struct stat st;
        if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return name;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        ssize_t n = readlink(name.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
            return name;
        target.resize(static_cast<std::size_t>(n));
        std::size_t slash = name.rfind('/');
        if (target[0] == '/' || slash == std::string::npos)
            name = std::move(target);
        else
            name.replace(slash + 1, std::string::npos, target);
    }
    return std::string(); // a loop of links: nothing to write to
}

// Creates a fresh file "<folder>/.<name>.XXXXXX" for `destination`; the
// descriptor, or -1 with errno set.
int create_temporary(const std::string& destination, std::string& temporary) {
    constexpr std::size_t NAME_ROOM = 200; // leaves room under NAME_MAX
    std::size_t slash = destination.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
    if (name.size() > NAME_ROOM)
        name.resize(NAME_ROOM);
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t bits = next_name_seed();
        std::string candidate = folder;
        candidate += '.';
        candidate += name;
        candidate += '.';
        for (int i = 0; i < 6; ++i) {
            candidate += LETTERS[bits % (sizeof LETTERS - 1)];
            bits /= sizeof LETTERS - 1;
        }
        // 0666: the kernel takes the umask off, as for any new file.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// The stream writes through these, so the reason of the first failed
// write is kept (stdio itself only remembers that one failed).
ssize_t write_cookie(void* cookie, const char* data, std::size_t size) {
    auto* file = static_cast<AtomicFile*>(cookie);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(file->fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (!file->error)
                file->error = n < 0 ? errno : EIO;
            return 0; // stdio marks the stream failed
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int close_cookie(void* cookie) {
    auto* file = static_cast<AtomicFile*>(cookie);
    int result = ::close(file->fd);
    if (result != 0 && !file->error)
        file->error = errno;
    file->fd = -1;
    return result;
}

// Wraps the descriptor in the stream; false (descriptor closed, errno set)
// when the stream cannot be made.
bool attach_stream(AtomicFile& file, int fd) {
    file.fd = fd;
    file.error = 0;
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

// Flushes and closes the stream; the errno value of the first failure seen
// while writing, flushing or closing, else 0.
int close_stream(AtomicFile& file) {
    errno = 0;
    bool failed = std::fflush(file.stream) != 0;
    failed = std::ferror(file.stream) != 0 || failed;
    int reason = errno;
    if (std::fclose(file.stream) != 0)
        failed = true;
    file.stream = nullptr;
    if (file.error)
        return file.error;
    if (failed)
        return reason ? reason : EIO;
    return 0;
}

} // namespace

AtomicFile::~AtomicFile() { atomic_file_abandon(*this); }

int atomic_file_open(AtomicFile& file, const char* destination) {
    atomic_file_abandon(file);
    std::string target = resolve_destination(destination);
    if (target.empty())
        return ELOOP;
    struct stat existing;
    bool exists = stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return EISDIR;
    // A file that may not be written stays as it is, as when it was opened
    // for writing in place: renaming over it would need only the folder.
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return errno;
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or pipe is written in place: renaming over it would
        // replace the node itself.
        int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0 || !attach_stream(file, fd))
            return errno;
        file.destination = std::move(target);
        return 0;
    }
    std::string temporary;
    int fd = create_temporary(target, temporary);
    if (fd < 0)
        return errno;
    if (exists && fchmod(fd, existing.st_mode & 07777) != 0) {
        int reason = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return reason;
    }
    if (!attach_stream(file, fd)) {
        int reason = errno;
        ::unlink(temporary.c_str());
        return reason;
    }
    file.destination = std::move(target);
    file.temporary = std::move(temporary);
    return 0;
}

int atomic_file_commit(AtomicFile& file) {
    if (!file.stream)
        return EBADF;
    int reason = close_stream(file);
    if (file.temporary.empty()) // written in place
        return reason;
    if (!reason && std::rename(file.temporary.c_str(), file.destination.c_str()) != 0)
        reason = errno;
    if (reason) {
        ::unlink(file.temporary.c_str());
        file.temporary.clear();
        return reason;
    }
    file.temporary.clear();
    return 0;
}

void atomic_file_abandon(AtomicFile& file) {
    if (file.stream) {
        std::fclose(file.stream);
        file.stream = nullptr;
    }
    if (!file.temporary.empty()) {
        ::unlink(file.temporary.c_str());
        file.temporary.clear();
    }
}

} // namespace varnel
