// Making one page (see convert.hpp).
#include "convert.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/reproducible.hpp"
#include "varnel/varnel.hpp"

namespace quire {

namespace {

constexpr std::size_t OUT_BUFFER = std::size_t{64} * 1024;

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Read for every page, written once: on a line of its own.
alignas(64) std::atomic<bool> stopping{false};
// Each converter's count of its pages whose files exist, not yet in place
// or removed (one count shared by all took its cache line from core to
// core twice a page).
std::mutex counts_lock;
std::vector<const std::atomic<int>*> counts; // of the converters there are

// Counts a page as unfinished from begin() to its own end, which comes
// after that of the page's file, declared later.
struct Unfinished {
    std::atomic<int>& count;
    bool counted = false;
    explicit Unfinished(std::atomic<int>& converters_count) : count(converters_count) {}
    // False, not counted, once the run is stopping.
    bool begin() {
        count.fetch_add(1);
        if (stopping.load()) {
            count.fetch_sub(1);
            return false;
        }
        counted = true;
        return true;
    }
    Unfinished(const Unfinished&) = delete;
    Unfinished& operator=(const Unfinished&) = delete;
    ~Unfinished() {
        if (counted)
            count.fetch_sub(1);
    }
};

bool newer(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

} // namespace

void stop_making_pages() {
    stopping.store(true);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(counts_lock);
            int unfinished = 0;
            for (const std::atomic<int>* count : counts)
                unfinished += count->load();
            if (unfinished == 0)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FolderSlots::FolderSlots(std::size_t descriptors) {
    if (descriptors == 0)
        return;
    std::size_t count = 1;
    while (count * 2 <= descriptors)
        count *= 2;
    slots_.resize(count);
}

FolderSlots::~FolderSlots() {
    for (Slot& slot : slots_) {
        if (slot.fd >= 0)
            ::close(slot.fd);
    }
}

int FolderSlots::find(std::uint32_t number, const char* path, const char*& name) {
    name = path;
    const char* slash = std::strrchr(path, '/');
    if (number == 0 || !slash || slots_.empty())
        return AT_FDCWD;
    Slot& slot = slots_[number & (slots_.size() - 1)];
    if (slot.number != number) {
        if (slot.fd >= 0)
            ::close(slot.fd);
        std::string folder(path, slash == path ? 1 : static_cast<std::size_t>(slash - path));
        slot.fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        slot.number = slot.fd >= 0 ? number : 0;
    }
    if (slot.fd < 0)
        return AT_FDCWD;
    name = slash + 1;
    return slot.fd;
}

Converter::Converter(const Plan& plan, Report& report, Tally& tally, std::size_t descriptors)
    : plan_(plan), report_(report), tally_(tally), folders_(descriptors) {
    {
        std::lock_guard<std::mutex> hold(counts_lock);
        counts.push_back(&unfinished_);
    }
    if (stream_.stream) {
        out_buffer_.reset(new char[OUT_BUFFER]);
        std::setvbuf(stream_.stream, out_buffer_.get(), _IOFBF, OUT_BUFFER);
    }
}

Converter::~Converter() {
    std::lock_guard<std::mutex> hold(counts_lock);
    counts.erase(std::find(counts.begin(), counts.end(), &unfinished_));
}

void Converter::run(const Job& job) {
    try {
        // A page found where the walk saw none is looked at and made again.
        if (convert(job, job.page_absent) == Outcome::AGAIN)
            convert(job, false);
    } catch (const std::bad_alloc&) {
        fail(job.source, "out of memory");
    } catch (const std::exception& e) { // a path too long for a string, say
        fail(job.source, e.what());
    }
}

namespace {

ssize_t read_lent(void* cookie, char* buffer, std::size_t size) {
    SourceStream& source = *static_cast<SourceStream*>(cookie);
    if (source.ended || source.error)
        return 0;
    for (;;) {
        ssize_t n = ::read(source.fd, buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            source.error = errno;
            return -1;
        }
        source.ended = static_cast<std::size_t>(n) < size;
        source.bytes += static_cast<std::uint64_t>(n);
        return n;
    }
}

} // namespace

SourceStream::SourceStream() {
    cookie_io_functions_t io{};
    io.read = read_lent;
    stream = fopencookie(this, "r", io);
    if (stream)
        std::setvbuf(stream, buffer, _IOFBF, sizeof buffer);
}

SourceStream::~SourceStream() {
    if (stream)
        std::fclose(stream);
}

void SourceStream::lend(int source) {
    fd = source;
    ended = false;
    error = 0;
    bytes = 0;
    std::clearerr(stream);
}

// One look at the page serves these checks and the page's writing.
Converter::Outcome Converter::look_at_page(const Job& job, varnel::AtomicFile& out, int folder,
                                           const char* name, const struct stat& source, int& refused) {
    refused = atomic_file_prepare_at(out, folder, name);
    if (out.exists) {
        const struct stat& page = out.existing;
        FileKey key{page.st_dev, page.st_ino};
        // A page's name ends in ".html": only a link leads it to a file
        // named like a source, maybe one of this run's.
        if (key == FileKey{source.st_dev, source.st_ino} || plan_.operands.count(key) ||
            is_markdown_name(out.destination)) {
            return fail(job.page, "the page is a source file; not overwriting it");
        }
        if (plan_.settings.changed && newer(page.st_mtim, source.st_mtim)) {
            Tally::bump(tally_.skipped);
            return Outcome::DONE;
        }
    }
    return Outcome::MAKE;
}

Converter::Outcome Converter::convert(const Job& job, bool unseen) {
    using namespace varnel;
    const Settings& settings = plan_.settings;
    const char* source_name;
    int source_folder = folders_.find(job.source_folder, job.source, source_name);
    Descriptor in{::openat(source_folder, source_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (in.fd < 0)
        return fail(job.source, error_text(errno));
    struct stat source;
    if (::fstat(in.fd, &source) != 0)
        return fail(job.source, error_text(errno));
    if (!S_ISREG(source.st_mode))
        return fail(job.source, "not a regular file");

    Unfinished unfinished(unfinished_);
    AtomicFile out;
    const char* page_name;
    int page_folder = folders_.find(job.page_folder, job.page, page_name);
    int refused = 0;
    // A page the walk saw no file for is made without a look (a file that
    // appears meanwhile is left to the commit to find).
    if (!unseen && look_at_page(job, out, page_folder, page_name, source, refused) == Outcome::DONE)
        return Outcome::DONE;

    if (source.st_size > INT_MAX) // more than a document can hold
        return fail(job.source, error_text(EFBIG));
    if (!sources_.stream)
        return fail(job.source, error_text(ENOMEM));
    sources_.lend(in.fd);
    DocumentPtr doc(doc_read_stream(sources_.stream, settings.flags));
    ::close(in.fd);
    in.fd = -1;
    if (sources_.error)
        return fail(job.source, error_text(sources_.error));
    if (!doc || sources_.bytes > INT_MAX)
        return fail(job.source, "too large to convert");
    const std::uint64_t size = sources_.bytes;
    epoch_apply(doc.get(), plan_.seed);

    if (refused)
        return fail(job.page, error_text(refused));
    if (!unfinished.begin())
        return Outcome::DONE;
    out.lender = &stream_;
    if (unseen && atomic_file_create_new(out, page_folder, page_name) != 0) {
        // Not to be made so here: looked at after all.
        unseen = false;
        if (look_at_page(job, out, page_folder, page_name, source, refused) == Outcome::DONE)
            return Outcome::DONE;
        if (refused)
            return fail(job.page, error_text(refused));
    }
    if (!unseen) {
        if (int err = atomic_file_create(out))
            return fail(job.page, error_text(err));
    }
    // The document is not null, so compiling cannot fail: -1 from a page
    // writer is a failed write.
    int written;
    if (settings.form == PageForm::XHTML) {
        written = page_write_xhtml(std::move(doc), settings.flags, out.stream);
    } else {
        if (!doc_compile(doc.get(), settings.flags))
            return fail(job.source, "couldn't compile input");
        Html4Parts parts;
        parts.styles = settings.styles.data();
        parts.style_count = settings.styles.size();
        parts.headers = settings.headers.data();
        parts.header_count = settings.headers.size();
        parts.footers = settings.footers.data();
        parts.footer_count = settings.footers.size();
        written = page_write_html4(doc.get(), parts, out.stream);
        doc.reset();
    }
    if (written != 0) // the earlier page stays: `out` is abandoned
        return fail(job.page, error_text(out.error ? out.error : EIO));
    if (stopping.load()) // abandoned: the earlier page stays
        return Outcome::DONE;
    if (int err = atomic_file_commit(out)) {
        if (err == EEXIST && out.keep_appeared)
            return Outcome::AGAIN;
        return fail(job.page, error_text(err));
    }
    Tally::bump(tally_.pages);
    Tally::bump(tally_.bytes, size);
    return Outcome::DONE;
}

} // namespace quire
