// Walking quire's sources into jobs (see walk.hpp).  One thread walks while
// the workers convert; folders are read whole and closed before their
// subfolders are entered, so open descriptors do not grow with depth, and
// the walk keeps its own stack instead of recursing.
//
// The jobs of up to WINDOW page folders are handed out in turn, one from
// each: pages made at the same time then land in different folders, since
// the system makes the files of one folder one at a time (a tree of 120
// folders converted on 15 threads took 1.20 s in walk order and 0.27 s in
// shuffled order).
#include "walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quire {

namespace {

constexpr std::string_view MARKDOWN_EXTENSIONS[] = {".md", ".markdown", ".text"};

// Page folders whose jobs are handed out in turn, and how many jobs may
// wait for their turn before the walk hands them out from fewer folders.
constexpr std::size_t WINDOW = 64;
constexpr std::size_t MAX_WAITING = 4096;

// The length of the part of a file name that names its page: up to its
// last ".", as inkpress names pages.
std::size_t stem_size(std::string_view name) {
    std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name.size() : dot;
}

// Appends the page's name for a source to `out`: the last path
// component's extension replaced by ".html".
void append_page_name(std::string& out, std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
    out += path.substr(0, base + stem_size(path.substr(base)));
    out += ".html";
}

std::string page_name(std::string_view path) {
    std::string page;
    append_page_name(page, path);
    return page;
}

// Sets `path` to `folder` and `name` joined.
void join_into(std::string& path, std::string_view folder, std::string_view name) {
    path.assign(folder);
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
}

std::string join(std::string_view folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    join_into(path, folder, name);
    return path;
}

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string_view last_component(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The folder part of a path ("" for a bare name).
std::string_view folder_of(std::string_view page) {
    std::size_t slash = page.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : page.substr(0, slash);
}

// mkdir -p: 0, or the errno value of the failure.  `made`: the folder
// itself is new.
int make_folders(const std::string& path, bool* made = nullptr) {
    if (made)
        *made = false;
    if (::mkdir(path.c_str(), 0777) == 0) {
        if (made)
            *made = true;
        return 0;
    }
    int reason = errno;
    if (reason == ENOENT) {
        // Make the missing parents from the top down, then the folder.
        for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            std::string parent = path.substr(0, slash);
            if (::mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST)
                return errno;
        }
        if (::mkdir(path.c_str(), 0777) == 0) {
            if (made)
                *made = true;
            return 0;
        }
        reason = errno;
    }
    if (reason == EEXIST) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return 0;
        return ENOTDIR;
    }
    return reason;
}

// A name with something before the extension (".md" alone is hidden).
bool has_extension(std::string_view name, std::string_view extension) {
    return name.size() > extension.size() && name.ends_with(extension);
}

bool is_page_name(std::string_view name) { return has_extension(name, ".html"); }

struct FileKeyHash {
    std::size_t operator()(const FileKey& key) const {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(key.first) * 0x9e3779b97f4a7c15u ^
                                          static_cast<std::uint64_t>(key.second));
    }
};

// An entry of a folder that names a file to convert, or why it cannot be:
// its name lies in the folder's buffer of names.
struct Entry {
    std::size_t at;
    std::size_t size;
    std::size_t stem; // the length of the part that names its page (stem_size)
    int error;        // 0, an errno value, or NOT_REGULAR
};
constexpr int NOT_REGULAR = -1;

class Walker {
  public:
    Walker(const Plan& plan, JobList& jobs, Report& report, Tally& tally)
        : plan_(plan), jobs_(jobs), report_(report), tally_(tally),
          // One folder walked gives each file a path of its own: a page can
          // come twice only from sources given twice, or in a folder from
          // files of one name but their extensions, found side by side.
          many_sources_(plan.settings.sources.size() + plan.settings.lists.size() > 1 ||
                        !plan.settings.lists.empty()) {}

    void operand(const char* arg);
    void list(const char* name);
    void finish(); // hands out every job still waiting

  private:
    struct Frame {
        std::string path;                 // as messages show it
        std::string out;                  // its mirror below the output folder, or empty
        FileKey key;                      // device and inode
        std::vector<std::string> folders; // subfolders still to enter, the next last
    };

    void fail(const std::string& path, const std::string& reason) {
        report_.message(path, reason);
        Tally::bump(tally_.failed);
    }
    // The jobs found in one page folder, not yet handed out (their paths
    // kept in the job list).
    struct Batch {
        std::string folder;
        std::vector<Job> jobs;
        std::size_t next = 0;
    };

    // A source refused: another makes its page.
    void refuse(std::string_view source, std::string_view page, std::string_view maker) {
        fail(std::string(source), "its page " + std::string(page) + " is made from " + std::string(maker));
    }
    // Queues the page's job; the folders' numbers, if any, are those of
    // the folders that hold the source and the page.
    void queue(std::string_view source, std::string_view page, std::string_view folder,
               std::uint32_t source_folder = 0, std::uint32_t page_folder = 0, bool page_absent = false);
    void settle(bool finishing);
    void spread_out();
    void hand_out(const Job& found) { jobs_.add(found); }
    bool make_out_folder(const std::string& folder);
    void walk(const std::string& root, int fd, FileKey key);
    void read_folder(int fd, Frame& frame);
    void listed(const std::string& path);

    const Plan& plan_;
    JobList& jobs_;
    Report& report_;
    Tally& tally_;
    // Each page's source (paths kept in the job list), where sources may
    // repeat: a page asked for twice is made once.
    const bool many_sources_;
    std::unordered_map<std::string_view, const char*> sources_;
    std::unordered_set<std::string> refused_; // sources whose page another source makes
    std::string made_folder_;                 // the output folder made last
    bool made_folder_new_ = false;            // it was not there before
    std::vector<Batch> window_;
    std::size_t waiting_ = 0;           // jobs in the window
    std::uint32_t folders_ = 0;         // folders numbered so far
    std::string names_, source_, page_; // reused from folder to folder and file to file
};

void Walker::queue(std::string_view source, std::string_view page, std::string_view folder,
                   std::uint32_t source_folder, std::uint32_t page_folder, bool page_absent) {
    Job found;
    if (many_sources_) {
        // In walk order, so the same source always wins.
        if (auto seen = sources_.find(page); seen != sources_.end()) {
            // The same file again (overlapping sources) is nothing new;
            // another file with the same page (a.md beside a.text) would
            // overwrite it.
            if (std::string_view(seen->second) != source && refused_.emplace(source).second)
                refuse(source, page, seen->second);
            return;
        }
        found = Job{jobs_.keep(source), jobs_.keep(page), source_folder, page_folder, page_absent};
        sources_.emplace(std::string_view(found.page, page.size()), found.source);
    } else {
        found = Job{jobs_.keep(source), jobs_.keep(page), source_folder, page_folder, page_absent};
    }
    if (window_.empty() || window_.back().folder != folder)
        window_.push_back(Batch{std::string(folder), {}, 0});
    window_.back().jobs.push_back(found);
    ++waiting_;
    settle(false);
}

// Hands out rounds of one job from each folder of the window while it is
// full or too many jobs wait.  (Handing out early to workers that wait
// gives them the walk's order, one folder at a time: 1.8 s instead of 0.5 s
// for the tree above.)  Workers with nothing to do, as at the start, get a
// round as soon as the window holds a folder for each of them, instead of
// all waiting for a full window.
void Walker::settle(bool finishing) {
    if (finishing)
        return spread_out();
    const std::size_t enough = std::min<std::size_t>(WINDOW, std::max(plan_.threads, 1u));
    while (!window_.empty() && (window_.size() >= WINDOW || waiting_ >= MAX_WAITING ||
                                (window_.size() >= enough && jobs_.idle()))) {
        for (Batch& batch : window_)
            hand_out(batch.jobs[batch.next++]);
        jobs_.publish();
        report_.set_found(jobs_.count());
        waiting_ -= window_.size();
        window_.erase(std::remove_if(window_.begin(), window_.end(),
                                     [](const Batch& b) { return b.next == b.jobs.size(); }),
                      window_.end());
    }
}

// Hands out every job of the window, each folder's spread evenly over the
// whole sequence (its k-th of n jobs at (k + 1/2) / n), so that the folders
// run out together: in rounds, the largest folders' jobs would come last,
// when only they are left for the workers to share (the last 500 pages of
// the benchmark tree came from 6 folders in rounds, from 33 spread).
void Walker::spread_out() {
    struct Place {
        double at;
        const Job* job;
    };
    std::vector<Place> places;
    places.reserve(waiting_);
    for (const Batch& batch : window_) {
        const std::size_t n = batch.jobs.size() - batch.next;
        for (std::size_t k = 0; k < n; ++k)
            places.push_back(
                Place{(static_cast<double>(k) + 0.5) / static_cast<double>(n), &batch.jobs[batch.next + k]});
    }
    // Stable: folders of the same size keep the window's order.
    std::stable_sort(places.begin(), places.end(),
                     [](const Place& a, const Place& b) { return a.at < b.at; });
    for (const Place& place : places)
        hand_out(*place.job);
    jobs_.publish();
    report_.set_found(jobs_.count());
    window_.clear();
    waiting_ = 0;
}

void Walker::finish() { settle(true); }

bool Walker::make_out_folder(const std::string& folder) {
    if (folder == made_folder_)
        return true;
    if (int err = make_folders(folder, &made_folder_new_)) {
        report_.message(folder, error_text(err));
        made_folder_.clear();
        return false;
    }
    made_folder_ = folder;
    return true;
}

void Walker::operand(const char* arg) {
    struct stat st;
    if (::stat(arg, &st) != 0)
        return fail(arg, error_text(errno));
    std::string path = without_trailing_slashes(arg);
    if (S_ISDIR(st.st_mode)) {
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return fail(path, error_text(errno));
        return walk(path, fd, FileKey{st.st_dev, st.st_ino});
    }
    if (!S_ISREG(st.st_mode))
        return fail(path, "not a regular file or folder");
    if (!plan_.has_out) {
        std::string page = page_name(path);
        return queue(path, page, folder_of(page));
    }
    if (!make_out_folder(plan_.out_path))
        return Tally::bump(tally_.failed);
    queue(path, join(plan_.out_path, page_name(last_component(path))), plan_.out_path);
}

void Walker::walk(const std::string& root, int fd, FileKey key) {
    std::vector<Frame> stack;
    std::unordered_set<FileKey, FileKeyHash> on_path; // the folders of the stack
    stack.push_back(Frame{root, plan_.has_out ? plan_.out_path : std::string(), key, {}});
    on_path.insert(key);
    read_folder(fd, stack.back());

    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.folders.empty()) {
            on_path.erase(top.key);
            stack.pop_back();
            continue;
        }
        std::string name = std::move(top.folders.back());
        top.folders.pop_back();
        std::string path = join(top.path, name);
        std::string out = plan_.has_out ? join(top.out, name) : std::string();

        int child = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        if (child < 0 || ::fstat(child, &st) != 0) {
            fail(path, error_text(errno));
            if (child >= 0)
                ::close(child);
            continue;
        }
        FileKey child_key{st.st_dev, st.st_ino};
        if ((plan_.has_out && child_key == plan_.out) || on_path.count(child_key)) {
            // The output folder holds pages, not sources; a folder that
            // contains itself would be walked for ever.
            if (on_path.count(child_key))
                report_.message(path, "folder loop, not followed");
            ::close(child);
            continue;
        }
        stack.push_back(Frame{std::move(path), std::move(out), child_key, {}});
        on_path.insert(child_key);
        read_folder(child, stack.back());
    }
}

// Reads a folder whole (the descriptor is closed), adds a job for each of
// its Markdown files and notes its subfolders.
void Walker::read_folder(int fd, Frame& frame) {
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        fail(frame.path, error_text(errno));
        ::close(fd);
        return;
    }
    std::vector<Entry> files;
    std::vector<Entry> pages; // what the folder has named like pages, where they go beside the sources
    std::string& names = names_;
    names.clear();
    for (;;) {
        errno = 0;
        struct dirent* entry = ::readdir(folder);
        if (!entry) {
            if (errno)
                fail(frame.path, error_text(errno));
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.') // hidden, or the folder itself or its parent
            continue;
        bool markdown = is_markdown_name(name);
        if (!markdown && !plan_.has_out && is_page_name(name)) { // of any kind
            std::string_view whole(name);
            pages.push_back(Entry{names.size(), whole.size(), whole.size(), 0});
            names.append(whole);
        }
        unsigned char type = entry->d_type;
        int error = 0;
        if (type == DT_LNK || type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(folder), name, &st, 0) != 0) {
                if (!markdown)
                    continue;
                error = errno; // a dangling link, say
            } else {
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
        }
        if (!error && type == DT_DIR) {
            frame.folders.emplace_back(name);
        } else if (markdown) {
            std::string_view whole(name);
            files.push_back(Entry{names.size(), whole.size(), stem_size(whole),
                                  error            ? error
                                  : type == DT_REG ? 0
                                                   : NOT_REGULAR});
            names.append(whole);
        }
    }
    ::closedir(folder);

    auto name_of = [&names](const Entry& e) { return std::string_view(names).substr(e.at, e.size); };
    auto stem_of = [&names](const Entry& e) { return std::string_view(names).substr(e.at, e.stem); };
    // By the pages' names, then the sources': the files that would make
    // one page (a.md, a.text) come side by side, the first by name first.
    std::sort(files.begin(), files.end(), [&](const Entry& a, const Entry& b) {
        std::string_view a_stem = stem_of(a), b_stem = stem_of(b);
        return a_stem != b_stem ? a_stem < b_stem : name_of(a) < name_of(b);
    });
    std::sort(frame.folders.begin(), frame.folders.end(), std::greater<>());
    std::sort(pages.begin(), pages.end(),
              [&](const Entry& a, const Entry& b) { return name_of(a) < name_of(b); });

    bool out_ready = !plan_.has_out || files.empty() || make_out_folder(frame.out);
    // Where the pages go to a folder of their own, one just made has none.
    const bool listed = !plan_.has_out || (out_ready && !files.empty() && made_folder_new_);
    const std::string& page_folder = plan_.has_out ? frame.out : frame.path;
    std::uint32_t source_number = 0, page_number = 0;
    if (!files.empty() && out_ready && folders_ <= UINT32_MAX - 2) {
        source_number = ++folders_;
        page_number = plan_.has_out ? ++folders_ : source_number;
    }
    // The folders' paths stay in front, each file's name after them.
    join_into(source_, frame.path, std::string_view());
    join_into(page_, page_folder, std::string_view());
    const std::size_t source_folder_size = source_.size(), page_folder_size = page_.size();
    const Entry* maker = nullptr; // the file queued last
    for (const Entry& file : files) {
        source_.resize(source_folder_size);
        source_ += name_of(file);
        if (file.error) {
            fail(source_, file.error == NOT_REGULAR ? "not a regular file" : error_text(file.error));
        } else if (!out_ready) {
            Tally::bump(tally_.failed);
        } else {
            page_.resize(page_folder_size);
            append_page_name(page_, name_of(file));
            if (!many_sources_ && maker && stem_of(*maker) == stem_of(file)) {
                refuse(source_, page_, join(frame.path, name_of(*maker)));
                continue;
            }
            bool absent = false;
            if (listed) {
                std::string_view page_name = std::string_view(page_).substr(page_folder_size);
                auto at = std::lower_bound(
                    pages.begin(), pages.end(), page_name,
                    [&](const Entry& e, std::string_view name) { return name_of(e) < name; });
                absent = at == pages.end() || name_of(*at) != page_name;
            }
            queue(source_, page_, page_folder, source_number, page_number, absent);
            maker = &file;
        }
    }
}

// Reads a list with read() into a buffer of its own, so the walk knows when
// the next read may wait (a list from a pipe, say): the jobs found so far
// are handed out first instead of waiting with it.
void Walker::list(const char* name) {
    bool standard_input = std::strcmp(name, "-") == 0;
    const char* shown = standard_input ? "standard input" : name;
    int fd = standard_input ? STDIN_FILENO : ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(name, error_text(errno));
    const char end = plan_.settings.nul_separated ? '\0' : '\n';
    std::string pending; // the bytes after the last separator
    char chunk[65536];
    for (;;) {
        struct pollfd ready = {fd, POLLIN, 0};
        if (::poll(&ready, 1, 0) == 0)
            settle(true);
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fail(shown, error_text(errno));
            break;
        }
        if (n == 0)
            break;
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t stop; (stop = pending.find(end, start)) != std::string::npos; start = stop + 1) {
            if (stop > start)
                listed(pending.substr(start, stop - start));
        }
        pending.erase(0, start);
    }
    if (!pending.empty()) // the last name needs no separator
        listed(pending);
    if (!standard_input)
        ::close(fd);
}

void Walker::listed(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return fail(path, error_text(errno));
    if (!S_ISREG(st.st_mode))
        return fail(path, "not a regular file");
    if (!plan_.has_out) {
        std::string page = page_name(path);
        return queue(path, page, folder_of(page));
    }

    // The path below the output folder: "." and empty steps dropped; an
    // absolute path or one through ".." has no place there.
    std::string relative;
    std::string_view rest(path);
    bool placeable = path[0] != '/';
    while (placeable && !rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view step = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (step.empty() || step == ".")
            continue;
        if (step == "..")
            placeable = false;
        relative = join(relative, step);
    }
    if (!placeable)
        return fail(path, "an absolute path, or one through .., has no place below " + plan_.out_path);
    std::string page = join(plan_.out_path, page_name(relative));
    std::string folder(folder_of(page));
    if (!make_out_folder(folder))
        return Tally::bump(tally_.failed);
    queue(path, page, folder);
}

} // namespace

bool is_markdown_name(std::string_view name) {
    for (std::string_view ext : MARKDOWN_EXTENSIONS) {
        if (has_extension(name, ext))
            return true;
    }
    return false;
}

bool prepare_plan(Plan& plan, Report& report) {
    for (const char* source : plan.settings.sources) {
        struct stat st;
        if (::stat(source, &st) == 0 && S_ISREG(st.st_mode))
            plan.operands.insert(FileKey{st.st_dev, st.st_ino});
    }
    if (!plan.settings.out_dir)
        return true;
    plan.out_path = without_trailing_slashes(plan.settings.out_dir);
    struct stat st;
    int err = make_folders(plan.out_path);
    if (!err && ::stat(plan.out_path.c_str(), &st) != 0)
        err = errno;
    if (err) {
        report.message(plan.out_path, error_text(err));
        return false;
    }
    plan.has_out = true;
    plan.out = FileKey{st.st_dev, st.st_ino};
    return true;
}

void walk_sources(const Plan& plan, JobList& jobs, Report& report, Tally& tally) {
    Walker walker(plan, jobs, report, tally);
    for (const char* source : plan.settings.sources)
        walker.operand(source);
    for (const char* list : plan.settings.lists)
        walker.list(list);
    walker.finish();
    jobs.close();
    report.walk_done();
}

} // namespace quire
