#pragma once
// Shared test helpers: temporary folders, environment overrides, and running the command
// driver as a separate process.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command/command.hpp"

namespace qv::test {

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) environment variables for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::map<std::string, std::optional<std::string>> vars);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program with exactly these arguments; `env` entries override (or, with nullopt,
// remove) variables of the current environment.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env = {});

// Runs quenvara-invoke NAME [ARGS]. The trailing line feed of its output is removed.
ProcessResult invoke(const std::string& name, const std::optional<std::string>& args_json = std::nullopt,
                     const std::map<std::string, std::optional<std::string>>& env = {});

// Calls the dispatcher in this process and waits for the answer. A name that is not a
// command gives the not-found answer, as the bridge would.
command::Answer dispatch(const std::string& name, command::Payload args = json::Json::object());

std::string read_text(const std::filesystem::path& p);
void write_text(const std::filesystem::path& p, const std::string& text);

}  // namespace qv::test
