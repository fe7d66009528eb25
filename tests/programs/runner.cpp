// Child processes for the program tests, through posix_spawn.
#include "runner.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Standard input goes in through a scratch file and the outputs come back through files, so
// run_program can wait for the child without draining a pipe of its own. Redirections, signal
// defaults, arguments and environment are prepared before the spawn. Resource limits and an
// ignored SIGPIPE can only be inherited, so they are changed in this process just before the spawn
// and put back just after it. They are process-wide, so runs must not overlap in several threads.
// TempDir holds the files of a run and also serves the tests directly.
extern char** environ;

namespace varnel::testing {
namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void spill(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Applies the changes in order to a copy of this process's environment, so the last change to a
// name wins. A value of "" leaves the variable set but empty, while no value removes it.
std::vector<std::string> child_environment(const RunOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const auto& [name, value] : options.env) {
        // The "=" keeps a change to NAME from also removing NAME_2.
        std::string prefix = name + "=";
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; }),
                  env.end());
        if (value)
            env.push_back(prefix + *value);
    }
    return env;
}

// Lowers a resource's soft limit to `value` (unless negative) for the
// scope's life.
struct LimitScope {
    int resource;
    rlimit old{};
    bool set = false;
    // The hard limit stays as it was, so the old soft limit can be restored without privileges.
    // `set` stays false when nothing was changed, and the destructor then leaves the limit alone.
    LimitScope(int which, long value) : resource(which) {
        if (value >= 0 && getrlimit(which, &old) == 0) {
            rlimit lower = old;
            lower.rlim_cur = static_cast<rlim_t>(value);
            set = setrlimit(which, &lower) == 0;
        }
    }
    LimitScope(const LimitScope&) = delete;
    LimitScope& operator=(const LimitScope&) = delete;
    ~LimitScope() {
        if (set)
            setrlimit(resource, &old);
    }
};

} // namespace

std::string program_path(const std::string& name) { return std::string(VARNEL_BINARY_DIR) + "/" + name; }

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    TempDir scratch;
    const std::string in_path = scratch.file("stdin");
    const std::string out_path = options.stdout_path.empty() ? scratch.file("stdout") : options.stdout_path;
    const std::string err_path = options.stderr_path.empty() ? scratch.file("stderr") : options.stderr_path;
    spill(in_path, options.input);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    // A descriptor takes precedence over stdout_path.
    if (options.stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added, so relative output paths are opened from this process's
    // directory, before the change to cwd.
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    // SIGPIPE: either reset to its default or left ignored, which the
    // child then inherits from this process.  SIGXFSZ always starts at its
    // default (ending the process), so a program must ignore it itself.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    if (!options.sigpipe_ignored)
        sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without this flag the set of default signals is not applied.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    struct sigaction previous {};
    // Spawn attributes can reset a signal but not ignore one; an ignored signal does survive the
    // exec, so it is ignored here first.
    if (options.sigpipe_ignored) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previous);
    }

    // The texts must be complete before pointers into them are taken, since growing the vector
    // could move them. The environment below follows the same order.
    std::vector<std::string> argv_text = {options.argv0.empty() ? program : options.argv0};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = child_environment(options);
    std::vector<char*> envp;
    for (std::string& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc;
    {
        // The child inherits the limits; this process sets them only around the spawn.
        LimitScope file_size(RLIMIT_FSIZE, options.file_size_limit);
        LimitScope open_files(RLIMIT_NOFILE, options.open_files_limit);
        rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    }
    if (options.sigpipe_ignored)
        sigaction(SIGPIPE, &previous, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error number instead of setting errno. Limits and SIGPIPE are
    // already restored when this throws.
    if (rc != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));

    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    }
    RunResult result;
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.signal = WTERMSIG(wstatus);
    // Output sent elsewhere is left to the caller. Reading back a path such as /dev/full would
    // never reach an end.
    if (options.stdout_fd < 0 && options.stdout_path.empty())
        result.out = slurp(out_path);
    if (options.stderr_path.empty())
        result.err = slurp(err_path);
    return result;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnel-programs-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string holds the real path afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error code overload reports a failed removal there, so the destructor does not throw for
    // it.
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& text) const { spill(file(name), text); }

std::string TempDir::read(const std::string& name) const { return slurp(file(name)); }

bool TempDir::exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_))
        names.push_back(std::filesystem::relative(entry.path(), path_).string());
    // Directory iteration has no fixed order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace varnel::testing
