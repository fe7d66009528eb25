// Runs a built program as a child process: arguments, environment changes,
// working directory and standard input given; standard output, standard
// error and the way it ended collected.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnel::testing {

struct RunResult {
    int status = -1; // exit status, or -1 when ended by a signal
    int signal = 0;  // the signal that ended it, or 0
    std::string out; // standard output
    std::string err; // standard error
};

struct RunOptions {
    std::string input; // standard input
    std::string cwd;   // working directory; empty: the test's own
    // Variables to set (a value) or remove (no value); the rest is inherited.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string stdout_path;      // write standard output to this file instead
    std::string stderr_path;      // likewise standard error (`err` stays empty)
    int stdout_fd = -1;           // or to this descriptor (e.g. a pipe)
    bool sigpipe_ignored = false; // start the child with SIGPIPE ignored
    std::string argv0;            // argument zero; empty: the program path
    long file_size_limit = -1;    // RLIMIT_FSIZE for the child in bytes; -1: inherited
    long open_files_limit = -1;   // RLIMIT_NOFILE for the child; -1: inherited
};

std::string program_path(const std::string& name); // a program in the build tree

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& text) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    std::vector<std::string> entries() const; // sorted names

  private:
    std::string path_;
};

} // namespace varnel::testing
