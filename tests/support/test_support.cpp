/*
 * Gives tests a throwaway folder, changed environment variables, small file helpers and two ways
 * to run a command. invoke() starts the driver through run_process(), which hands over a merged
 * environment and collects both output streams and the exit code; dispatch() stays in this process
 * and turns the dispatcher's callback into a blocking call. TempDir and ScopedEnv undo their work
 * in their destructors, so their scope must enclose the code relying on them.
 */
#include "test_support.hpp"

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

// Temporary folders, environment and processes are POSIX here; Windows: test_support_win.cpp.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include "app/commands.hpp"

namespace qv::test {

#ifndef _WIN32
TempDir::TempDir() {
  // mkdtemp fills in the X characters inside tmpl itself and returns a pointer into it, so the
  // text is copied to path_ before tmpl goes away.
  std::string tmpl = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Folders a test made read-only must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The increment that follows steps into this entry, so a folder must get its rights back
    // first. Errors go to ec, as a destructor must not throw.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::map<std::string, std::optional<std::string>> vars) {
  for (auto& [k, v] : vars) {
    const char* old = std::getenv(k.c_str());
    // The old value is copied before the change, since setenv may invalidate getenv's pointer.
    // nullopt records a variable that was unset, which the destructor removes again rather than
    // leaving it empty.
    saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
    if (v) {
      ::setenv(k.c_str(), v->c_str(), 1);
    } else {
      ::unsetenv(k.c_str());
    }
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto& [k, v] : saved_) {
    if (v) {
      ::setenv(k.c_str(), v->c_str(), 1);
    } else {
      ::unsetenv(k.c_str());
    }
  }
}

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v) {
      merged[k] = *v;
    } else {
      merged.erase(k);
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers refer into env_strings, which must not grow from here on; the null ends the list.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  pid_t pid;
  ProcessResult result;
  int rc = posix_spawnp(&pid, argp[0], &fa, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    result.err = "spawn failed";
    return result;
  }
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[8192];
  // Both pipes are polled together, because a child blocked on one full pipe would never close the
  // other. End of file can come only because this process closed its own write ends above.
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream is not read or counted twice.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by signal follows the shell's rule: signal 9 gives 128 + 9 = 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}
#endif

ProcessResult invoke(const std::string& name, const std::optional<std::string>& args_json,
                     const std::map<std::string, std::optional<std::string>>& env) {
  std::vector<std::string> argv = {QV_INVOKE_PATH, name};
  if (args_json) argv.push_back(*args_json);
  auto r = run_process(argv, env);
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r;
}

command::Answer dispatch(const std::string& name, command::Payload args) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<command::Answer> answer;
  command::CommandRequest req;
  req.name = name;
  req.args = std::move(args);
  req.responder = command::Responder([&](command::Answer a) {
    std::lock_guard lock(m);
    answer = std::move(a);
    // Notifying under the lock keeps cv alive: the waiter cannot return and destroy it before the
    // lock is released.
    cv.notify_all();
  });
  if (!app::dispatcher().invoke(std::move(req))) return command::Answer{false, command::Ordered(command::not_found_text(name))};
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return answer.has_value(); });
  return std::move(*answer);
}

// A file that cannot be opened reads as empty text.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace qv::test
