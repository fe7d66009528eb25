// The programs' atomic output files: a destination changes only on a
// successful commit, keeps its permission bits, a new page appears whole,
// and a failed or abandoned page leaves neither a truncated destination
// nor a temporary file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/atomic_file.hpp"
#include "runner.hpp"

// The link that names an unnamed file, made to fail on demand (as a file
// system or sandbox that refuses links would): the program's own
// definition comes before the C library's.
static std::atomic<int> refused_links{0}; // the errno value to fail with, or 0
// Links of a descriptor itself refused, as before Linux 6.10 for processes
// without privileges.
static std::atomic<bool> refused_descriptor_links{false};
extern "C" int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) noexcept {
    if (refused_descriptor_links.load() && (flags & AT_EMPTY_PATH)) {
        errno = ENOENT;
        return -1;
    }
    if (int reason = refused_links.load()) {
        // A taken name is found before the link is refused, as the
        // kernel looks.
        struct stat st;
        errno = fstatat(to_folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST : reason;
        return -1;
    }
    return static_cast<int>(syscall(SYS_linkat, from_folder, from, to_folder, to, flags));
}

namespace varnel {
namespace {

using testing::TempDir;

mode_t mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Restores the umask at the end of the scope.
struct UmaskScope {
    mode_t old;
    explicit UmaskScope(mode_t mask) : old(umask(mask)) {}
    ~UmaskScope() { umask(old); }
};

TEST(AtomicFile, CommitCreatesOrReplacesTheDestination) {
    UmaskScope mask(022);
    TempDir dir;
    {
        AtomicFile file;
        ASSERT_EQ(atomic_file_open(file, dir.file("new.html").c_str()), 0);
        EXPECT_FALSE(dir.exists("new.html")) << "nothing there before the commit";
        std::fputs("fresh\n", file.stream);
        EXPECT_EQ(atomic_file_commit(file), 0);
    }
    EXPECT_EQ(dir.read("new.html"), "fresh\n");
    EXPECT_EQ(mode_of(dir.file("new.html")), 0644u) << "0666 less the umask";

    dir.write("old.html", "old page\n");
    ASSERT_EQ(chmod(dir.file("old.html").c_str(), 0604), 0);
    {
        AtomicFile file;
        ASSERT_EQ(atomic_file_open(file, dir.file("old.html").c_str()), 0);
        std::fputs("new page\n", file.stream);
        EXPECT_EQ(dir.read("old.html"), "old page\n");
        EXPECT_EQ(atomic_file_commit(file), 0);
    }
    EXPECT_EQ(dir.read("old.html"), "new page\n");
    EXPECT_EQ(mode_of(dir.file("old.html")), 0604u) << "an existing file keeps its bits";
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"new.html", "old.html"}));
}

// A page replaced by the superuser (a site built as root) stays its
// owner's, as it would written in place, with its permission bits.
TEST(AtomicFile, ReplacedPagesKeepTheirOwner) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only the superuser may give a file away";
    TempDir dir;
    dir.write("page.html", "old page\n");
    ASSERT_EQ(chown(dir.file("page.html").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.file("page.html").c_str(), 02640), 0);
    {
        AtomicFile file;
        ASSERT_EQ(atomic_file_open(file, dir.file("page.html").c_str()), 0);
        std::fputs("new page\n", file.stream);
        EXPECT_EQ(atomic_file_commit(file), 0);
    }
    EXPECT_EQ(dir.read("page.html"), "new page\n");
    struct stat st;
    ASSERT_EQ(stat(dir.file("page.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 02640u) << "the bits survive the change of owner";
}

TEST(AtomicFile, AbandonedFilesLeaveNothingBehind) {
    TempDir dir;
    dir.write("kept.html", "good page\n");
    for (bool explicitly : {false, true}) {
        AtomicFile file;
        ASSERT_EQ(atomic_file_open(file, dir.file("kept.html").c_str()), 0);
        std::fputs("half a pa", file.stream);
        std::fflush(file.stream);
        EXPECT_EQ(dir.entries().size(), 2u) << "the temporary file sits beside the destination";
        if (explicitly)
            atomic_file_abandon(file);
    } // otherwise the destructor abandons
    EXPECT_EQ(dir.read("kept.html"), "good page\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept.html"});
}

// Whether files without a name can be made in `folder` (most local file
// systems): new pages are written into one there.
bool has_unnamed_files(const std::string& folder) {
    int fd = open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    close(fd);
    return access("/proc/thread-self/fd", F_OK) == 0;
}

// A new page shows nothing in its folder until the commit, then the whole
// page, whatever came between.
TEST(AtomicFile, NewPagesAppearWhole) {
    UmaskScope mask(027);
    TempDir dir;
    const bool unnamed = has_unnamed_files(dir.path());
    {
        AtomicFile file;
        ASSERT_EQ(atomic_file_open(file, dir.file("new.html").c_str()), 0);
        EXPECT_EQ(file.unnamed, unnamed);
        std::fputs("half a pa", file.stream);
        std::fflush(file.stream);
        EXPECT_EQ(dir.entries().size(), unnamed ? 0u : 1u) << "at most a temporary file";
        std::fputs("ge\n", file.stream);
        EXPECT_EQ(atomic_file_commit(file), 0);
    }
    EXPECT_EQ(dir.read("new.html"), "half a page\n");
    EXPECT_EQ(mode_of(dir.file("new.html")), 0640u) << "0666 less the umask";

    // A file that takes the name while the page is written is replaced,
    // as it would be by a page renamed over it.
    {
        AtomicFile file;
        ASSERT_EQ(atomic_file_open(file, dir.file("raced.html").c_str()), 0);
        std::fputs("the page\n", file.stream);
        dir.write("raced.html", "came in between\n");
        EXPECT_EQ(atomic_file_commit(file), 0);
    }
    EXPECT_EQ(dir.read("raced.html"), "the page\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"new.html", "raced.html"}));

    // Abandoned, or failing because its folder went away: nothing is left.
    {
        AtomicFile file;
        ASSERT_EQ(atomic_file_open(file, dir.file("dropped.html").c_str()), 0);
        std::fputs("page\n", file.stream);
    }
    if (unnamed) { // a named temporary file would keep the folder
        ASSERT_EQ(mkdir(dir.file("gone").c_str(), 0755), 0);
        AtomicFile file;
        ASSERT_EQ(atomic_file_open(file, dir.file("gone/page.html").c_str()), 0);
        std::fputs("page\n", file.stream);
        ASSERT_EQ(rmdir(dir.file("gone").c_str()), 0);
        EXPECT_EQ(atomic_file_commit(file), ENOENT);
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"new.html", "raced.html"}));
}

// A page its caller knows to be new (from a listing of the folder) is made
// without a look; one that took its name meanwhile is left as it is.
TEST(AtomicFile, PagesKnownToBeNewLeaveWhatAppearedAlone) {
    TempDir dir;
    int folder = open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    if (!has_unnamed_files(dir.path())) {
        AtomicFile file;
        EXPECT_EQ(atomic_file_create_new(file, folder, "new.html"), ENOTSUP);
        close(folder);
        return;
    }
    {
        AtomicFile file;
        ASSERT_EQ(atomic_file_create_new(file, folder, "new.html"), 0);
        std::fputs("the page\n", file.stream);
        EXPECT_EQ(atomic_file_commit(file), 0);
    }
    EXPECT_EQ(dir.read("new.html"), "the page\n");
    {
        AtomicFile file;
        ASSERT_EQ(atomic_file_create_new(file, folder, "raced.html"), 0);
        std::fputs("the page\n", file.stream);
        dir.write("raced.html", "came in between\n");
        EXPECT_EQ(atomic_file_commit(file), EEXIST);
    }
    EXPECT_EQ(dir.read("raced.html"), "came in between\n");
    // The same file prepared afterwards replaces as ever.
    {
        AtomicFile file;
        ASSERT_EQ(atomic_file_prepare_at(file, folder, "raced.html"), 0);
        ASSERT_EQ(atomic_file_create(file), 0);
        std::fputs("the page\n", file.stream);
        EXPECT_EQ(atomic_file_commit(file), 0);
    }
    EXPECT_EQ(dir.read("raced.html"), "the page\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"new.html", "raced.html"}));
    close(folder);
}

// Where a descriptor may not be linked in directly, /proc's name for it
// does: the name in the calling thread's table, which may be the thread's
// own.  Here the main thread's table holds another file at every number
// the worker's table has free, so a page linked by the process's name
// would get that file instead.
TEST(AtomicFile, NewPagesFromAThreadWithDescriptorsOfItsOwn) {
    TempDir dir;
    if (!has_unnamed_files(dir.path()))
        GTEST_SKIP() << "no unnamed files in " << dir.path();
    dir.write("decoy.html", "decoy\n");
    std::promise<bool> unshared;
    std::promise<void> decoys_placed;
    int result = -1;
    std::thread worker([&] {
        bool own = unshare(CLONE_FILES) == 0;
        unshared.set_value(own);
        if (!own)
            return;
        decoys_placed.get_future().wait();
        AtomicFile file;
        if (atomic_file_open(file, dir.file("new.html").c_str()) != 0)
            return;
        std::fputs("the page\n", file.stream);
        result = atomic_file_commit(file);
    });
    if (!unshared.get_future().get()) {
        worker.join();
        GTEST_SKIP() << "no descriptor table of a thread's own here";
    }
    int decoy = open(dir.file("decoy.html").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(decoy, 0);
    std::vector<int> placed;
    for (int n = 3; n < 64; ++n) {
        if (fcntl(n, F_GETFD) == -1 && errno == EBADF && dup2(decoy, n) == n)
            placed.push_back(n);
    }
    refused_descriptor_links = true;
    decoys_placed.set_value();
    worker.join();
    refused_descriptor_links = false;
    for (int n : placed)
        close(n);
    close(decoy);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(dir.read("new.html"), "the page\n");
    EXPECT_EQ(dir.read("decoy.html"), "decoy\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"decoy.html", "new.html"}));
}

// What atomic_file_prepare tells of the destination, links followed.
TEST(AtomicFile, PrepareTellsWhatIsThere) {
    TempDir dir;
    dir.write("page.html", "old\n");
    ASSERT_EQ(symlink("page.html", dir.file("link.html").c_str()), 0);
    ASSERT_EQ(symlink("missing.html", dir.file("dangling.html").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("folder.html").c_str(), 0755), 0);
    struct stat page {};
    ASSERT_EQ(stat(dir.file("page.html").c_str(), &page), 0);
    struct Case {
        const char* name;
        int reason;
        const char* destination;
        bool exists;
    };
    const Case cases[] = {
        {"page.html", 0, "page.html", true},          {"link.html", 0, "page.html", true},
        {"dangling.html", 0, "missing.html", false},  {"new.html", 0, "new.html", false},
        {"folder.html", EISDIR, "folder.html", true},
    };
    for (const Case& c : cases) {
        AtomicFile file;
        EXPECT_EQ(atomic_file_prepare(file, dir.file(c.name).c_str()), c.reason) << c.name;
        EXPECT_EQ(file.destination, dir.file(c.destination)) << c.name;
        EXPECT_EQ(file.exists, c.exists) << c.name;
        EXPECT_EQ(file.stream, nullptr) << c.name << ": nothing made yet";
        if (c.exists && !c.reason) {
            EXPECT_EQ(file.existing.st_ino, page.st_ino) << c.name;
        }
    }
    EXPECT_EQ(dir.entries().size(), 4u) << "nothing made";
    EXPECT_FALSE(dir.exists("new.html"));
    EXPECT_FALSE(dir.exists("missing.html"));
}

TEST(AtomicFile, FailedWritesKeepThePreviousPage) {
    TempDir dir;
    dir.write("page.html", "good page\n");
    // Files may not grow past 100 bytes: the writes fail as on a full disk.
    struct sigaction ignore {
    }, old_action{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old_action), 0);
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 100;

    // The page that replaces one, and a new page.
    for (const char* name : {"page.html", "new.html"}) {
        AtomicFile file;
        ASSERT_EQ(atomic_file_open(file, dir.file(name).c_str()), 0) << name;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        std::fputs(std::string(20000, 'x').c_str(), file.stream);
        int reason = atomic_file_commit(file);
        setrlimit(RLIMIT_FSIZE, &old_limit);
        EXPECT_EQ(reason, EFBIG) << name;
    }
    sigaction(SIGXFSZ, &old_action, nullptr);

    EXPECT_EQ(dir.read("page.html"), "good page\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"page.html"});
}

// One stream lent to file after file: each page gets exactly its own
// bytes, whatever the one before left in the buffer (abandoned half-way,
// or a write that failed), and the stream stays the lender's.
TEST(AtomicFile, LentStreamsCarryNothingFromPageToPage) {
    TempDir dir;
    dir.write("kept.html", "good page\n");
    LentStream lent;
    ASSERT_NE(lent.stream, nullptr);
    char buffer[256]; // smaller than the failing page: it reaches the file before the commit
    std::setvbuf(lent.stream, buffer, _IOFBF, sizeof buffer);
    auto open_lent = [&](AtomicFile& file, const std::string& path) {
        file.lender = &lent;
        ASSERT_EQ(atomic_file_open(file, path.c_str()), 0) << path;
        EXPECT_EQ(file.stream, lent.stream) << path;
    };
    auto write_lent = [&](const std::string& name, const char* text) {
        AtomicFile file;
        open_lent(file, dir.file(name));
        std::fputs(text, file.stream);
        EXPECT_EQ(atomic_file_commit(file), 0) << name;
        EXPECT_EQ(lent.file, nullptr) << "given back";
    };
    {
        AtomicFile file;
        open_lent(file, dir.file("kept.html"));
        std::fputs("abandoned", file.stream); // still in the buffer
    }
    write_lent("new.html", "new page\n");
    {
        AtomicFile file;
        open_lent(file, "/dev/full");
        std::fputs(std::string(1000, 'x').c_str(), file.stream);
        std::fputs("tail", file.stream);
        EXPECT_EQ(atomic_file_commit(file), ENOSPC);
    }
    write_lent("after.html", "after\n");
    EXPECT_EQ(dir.read("kept.html"), "good page\n");
    EXPECT_EQ(dir.read("new.html"), "new page\n");
    EXPECT_EQ(dir.read("after.html"), "after\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"after.html", "kept.html", "new.html"}));

    // While one file has the stream, another makes its own.
    AtomicFile first, second;
    open_lent(first, dir.file("first.html"));
    second.lender = &lent;
    ASSERT_EQ(atomic_file_open(second, dir.file("second.html").c_str()), 0);
    EXPECT_NE(second.stream, lent.stream);
    std::fputs("one\n", first.stream);
    std::fputs("two\n", second.stream);
    EXPECT_EQ(atomic_file_commit(second), 0);
    EXPECT_EQ(atomic_file_commit(first), 0);
    EXPECT_EQ(dir.read("first.html"), "one\n");
    EXPECT_EQ(dir.read("second.html"), "two\n");
}

// Where an unnamed file cannot be linked in, its page still arrives, whole
// and with the mode of a new file, also over a file that took its name in
// between, and nothing else is left; the later pages of the process go to
// named files from the start.
TEST(AtomicFile, NewPagesWhereLinksAreRefused) {
    UmaskScope mask(027);
    TempDir dir;
    const std::string page(100000, 'p'); // more than one buffer's worth
    for (const char* name : {"first.html", "second.html"}) {
        AtomicFile file;
        ASSERT_EQ(atomic_file_open(file, dir.file(name).c_str()), 0);
        std::fputs(page.c_str(), file.stream);
        if (name == std::string("first.html")) // its name is taken meanwhile
            dir.write(name, "came in between\n");
        refused_links = EXDEV;
        int result = atomic_file_commit(file);
        refused_links = 0;
        EXPECT_EQ(result, 0) << name;
        EXPECT_TRUE(dir.read(name) == page) << name << ": the whole page";
        EXPECT_EQ(mode_of(dir.file(name)), 0640u) << name;
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"first.html", "second.html"}));
    AtomicFile file;
    ASSERT_EQ(atomic_file_open(file, dir.file("third.html").c_str()), 0);
    EXPECT_FALSE(file.unnamed);
}

TEST(AtomicFile, DestinationsThatCannotBeReplaced) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("folder.html").c_str(), 0755), 0);
    struct Case {
        const char* what;
        std::string destination;
        int reason;
    };
    const Case cases[] = {
        {"a folder", dir.file("folder.html"), EISDIR},
        {"a missing folder", dir.file("missing/page.html"), ENOENT},
        {"a file as folder", dir.file("folder.html/../x/y.html"), ENOENT},
    };
    for (const Case& c : cases) {
        AtomicFile file;
        EXPECT_EQ(atomic_file_open(file, c.destination.c_str()), c.reason) << c.what;
        EXPECT_EQ(file.stream, nullptr) << c.what;
        EXPECT_EQ(atomic_file_commit(file), EBADF) << c.what;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"folder.html"});
}

// A page the user may not write is not replaced behind its back (renaming
// over it would only need the folder): the same refusal as opening it.
TEST(AtomicFile, ReadOnlyDestinationsStay) {
    if (geteuid() == 0)
        GTEST_SKIP() << "the superuser may write any file";
    TempDir dir;
    dir.write("kept.html", "good page\n");
    ASSERT_EQ(chmod(dir.file("kept.html").c_str(), 0444), 0);
    AtomicFile file;
    EXPECT_EQ(atomic_file_open(file, dir.file("kept.html").c_str()), EACCES);
    EXPECT_EQ(file.stream, nullptr);
    EXPECT_EQ(dir.read("kept.html"), "good page\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept.html"});
}

TEST(AtomicFile, LinksAreFollowedAndDevicesWrittenInPlace) {
    TempDir dir;
    dir.write("target.html", "old\n");
    ASSERT_EQ(symlink("target.html", dir.file("link.html").c_str()), 0);
    {
        AtomicFile file;
        ASSERT_EQ(atomic_file_open(file, dir.file("link.html").c_str()), 0);
        std::fputs("new\n", file.stream);
        ASSERT_EQ(atomic_file_commit(file), 0);
    }
    struct stat st;
    ASSERT_EQ(lstat(dir.file("link.html").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_EQ(dir.read("target.html"), "new\n");

    // A link whose target does not exist yet, through a second link and a
    // relative folder: the target is created, both links stay.
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../made.html", dir.file("sub/inner.html").c_str()), 0);
    ASSERT_EQ(symlink("sub/inner.html", dir.file("dangling.html").c_str()), 0);
    {
        AtomicFile file;
        ASSERT_EQ(atomic_file_open(file, dir.file("dangling.html").c_str()), 0);
        std::fputs("made\n", file.stream);
        ASSERT_EQ(atomic_file_commit(file), 0);
    }
    for (const char* link : {"dangling.html", "sub/inner.html"}) {
        ASSERT_EQ(lstat(dir.file(link).c_str(), &st), 0) << link;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " stays a link";
    }
    EXPECT_EQ(dir.read("made.html"), "made\n");

    // A loop of links is no place for a page: refused, the links stay.
    ASSERT_EQ(symlink("loop-b.html", dir.file("loop-a.html").c_str()), 0);
    ASSERT_EQ(symlink("loop-a.html", dir.file("loop-b.html").c_str()), 0);
    {
        AtomicFile file;
        EXPECT_EQ(atomic_file_open(file, dir.file("loop-a.html").c_str()), ELOOP);
        EXPECT_EQ(file.stream, nullptr);
    }
    ASSERT_EQ(lstat(dir.file("loop-a.html").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the looping link stays";

    for (const char* device : {"/dev/null", "/dev/full"}) {
        AtomicFile file;
        ASSERT_EQ(atomic_file_open(file, device), 0) << device;
        EXPECT_TRUE(file.temporary.empty()) << device;
        std::fputs("page\n", file.stream);
        EXPECT_EQ(atomic_file_commit(file), device[5] == 'n' ? 0 : ENOSPC) << device;
        ASSERT_EQ(stat(device, &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << device;
    }
}

} // namespace
} // namespace varnel
