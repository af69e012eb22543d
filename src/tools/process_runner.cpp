#include "tools/process_runner.hpp"

// The argument quoting is shared; the runner below is the POSIX one (Windows:
// process_runner_win.cpp).
#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/fs.hpp"
#include "tools/programs.hpp"

extern char** environ;
#endif

namespace qv::tools {

std::string windows_quote_arg(std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      out += c;
    } else if (c == '"') {
      out.append(backslashes + 1, '\\');
      out += '"';
      backslashes = 0;
    } else {
      backslashes = 0;
      out += c;
    }
  }
  if (quote) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = "\"" + std::string(program) + "\"";
  for (const auto& a : args) {
    line += ' ';
    line += windows_quote_arg(a);
  }
  return line;
}

#ifndef _WIN32
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int* out() { return &fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Spawn attributes shared by every start: default signal handling and an empty signal mask,
// so a parent that ignores SIGPIPE does not pass that on.
class SpawnAttr {
 public:
  explicit SpawnAttr(bool new_session) {
    posix_spawnattr_init(&attr_);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr_, &empty);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr_, flags);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

std::vector<char*> c_argv(std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (auto& s : argv) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int wait_exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Starts argv[0] (searched on PATH when `search_path`), waits for it and captures both
// streams. Both pipes are drained together so neither can fill up and stall the child.
Result<ProcessOutput> run_captured(std::vector<std::string> argv, bool search_path) {
  Fd out_r, out_w, err_r, err_w;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return err(fs::os_error_text(errno));
  *out_r.out() = p[0];
  *out_w.out() = p[1];
  if (::pipe2(p, O_CLOEXEC) != 0) return err(fs::os_error_text(errno));
  *err_r.out() = p[0];
  *err_w.out() = p[1];

  FileActions fa;
  posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(fa.get(), out_w.get(), 1);
  posix_spawn_file_actions_adddup2(fa.get(), err_w.get(), 2);
  SpawnAttr attr(false);
  auto args = c_argv(argv);
  pid_t pid = 0;
  int rc = search_path ? ::posix_spawnp(&pid, args[0], fa.get(), attr.get(), args.data(), environ)
                       : ::posix_spawn(&pid, args[0], fa.get(), attr.get(), args.data(), environ);
  out_w.reset();
  err_w.reset();
  if (rc != 0) return err(fs::os_error_text(rc));

  ProcessOutput result;
  pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[16384];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  out_r.reset();
  err_r.reset();
  result.exit_code = wait_exit_code(pid);
  return result;
}

// Starts a program in its own session with every stream on the null device and reaps it from
// a detached thread when it ends, so no zombie is left behind.
Status start_detached(std::vector<std::string> argv) {
  FileActions fa;
  posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(fa.get(), 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(fa.get(), 2, "/dev/null", O_WRONLY, 0);
  SpawnAttr attr(true);
  auto args = c_argv(argv);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], fa.get(), attr.get(), args.data(), environ);
  if (rc != 0) return err(fs::os_error_text(rc));
  std::thread([pid] { wait_exit_code(pid); }).detach();
  return {};
}

// Every executable file called `name` in the folders of PATH, in PATH order. Empty PATH entries
// are skipped rather than read as the current folder.
std::vector<std::string> executables_on_path(std::string_view name) {
  std::vector<std::string> found;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return found;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        found.push_back(std::move(candidate));
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return found;
}

// POSIX systems have no `where`, which detection relies on. Where none is installed, the runner
// answers `where NAME` itself with its meaning: the matches one per line and exit 0, or exit 1
// and no output.
std::optional<ProcessOutput> own_where(std::string_view line) {
  constexpr std::string_view kWhere = "where ";
  if (!line.starts_with(kWhere)) return std::nullopt;
  std::string_view name = line.substr(kWhere.size());
  if (!is_plain_program_name(name) || !executables_on_path("where").empty()) return std::nullopt;
  ProcessOutput out;
  auto found = executables_on_path(name);
  for (const auto& p : found) out.out += p + "\n";
  out.exit_code = found.empty() ? 1 : 0;
  return out;
}

class PosixRunner final : public ProcessRunner {
 public:
  Result<ProcessOutput> run_command_line(std::string_view line) override {
    if (auto answered = own_where(line)) return *answered;
    return run_captured({"/bin/sh", "-c", std::string(line)}, false);
  }

  Result<ProcessOutput> run_program(const std::string& program, const std::vector<std::string>& args) override {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_captured(std::move(argv), true);
  }

  Status start_program(const std::string& program, const std::vector<std::string>& args) override {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return start_detached(std::move(argv));
  }

  Status start_with_shell(const std::string& target) override { return start_detached({target}); }
};

}  // namespace

ProcessRunner& process_runner() {
  static PosixRunner runner;
  return runner;
}

#endif

}  // namespace qv::tools
