#pragma once
// A temporary home and a program search path holding only chosen fake programs
// (tests/fakes/fake.cpp under the tools' names), for running the tool commands through the
// command driver.
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_programs.hpp"
#include "support/json.hpp"
#include "test_support.hpp"
#ifdef _WIN32
#include "support/win32.hpp"
#endif

namespace qv::test {

// The operating system's text for a program that is not there, as the runner reports it.
inline std::string program_not_found_text() {
#ifdef _WIN32
  return win::error_text(ERROR_FILE_NOT_FOUND);
#else
  return "No such file or directory (os error 2)";
#endif
}

class ToolsFixture {
 public:
  explicit ToolsFixture(std::initializer_list<const char*> fakes = {"where"}) {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(scripts());
    for (const char* f : fakes) add_fake(f);
  }

  std::filesystem::path root() const { return dir_.path(); }
  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  std::filesystem::path scripts() const { return dir_.path() / "scripts"; }
  std::filesystem::path log_file() const { return dir_.path() / "calls.log"; }
  std::filesystem::path command_line_file() const { return dir_.path() / "command-lines.log"; }
  std::filesystem::path backups() const { return home() / ".quenvara-monitor" / "backups"; }

  void add_fake(const std::string& name) { place_fake(fake_path(name)); }

  // Where the fake `name` on the search path lies (Windows: with ".exe").
  std::filesystem::path fake_path(const std::string& name) const { return bin() / fake_file_name(name); }

  // A new script for the fake `name`, replacing its earlier one (see fake_programs.hpp).
  FakeScript script(const std::string& name) const { return FakeScript(scripts() / fake_name(name)); }

  void set_env(const std::string& key, std::optional<std::string> value) { extra_[key] = std::move(value); }

  std::map<std::string, std::optional<std::string>> env() const {
    std::map<std::string, std::optional<std::string>> e = {
        {"PATH", bin().string()},
        {"USERPROFILE", home().string()},
        {"HOMEDRIVE", std::nullopt},
        {"HOMEPATH", std::nullopt},
        {"HOME", std::nullopt},
        {"LOCALAPPDATA", std::nullopt},
        {"APPDATA", std::nullopt},
        {"ProgramData", std::nullopt},
        {"ProgramFiles", std::nullopt},
        {"QV_FAKE_LOG", log_file().string()},
        {"QV_FAKE_COMMAND_LINES", command_line_file().string()},
        {"QV_FAKE_SCRIPTS", scripts().string()},
    };
    for (const auto& [k, v] : extra_) e[k] = v;
    return e;
  }

  ProcessResult run(const std::string& command, const std::optional<std::string>& args = std::nullopt) const {
    return invoke(command, args, env());
  }

  // Runs a command that must succeed and returns its parsed result.
  json::Json ok(const std::string& command, const std::optional<std::string>& args = std::nullopt) const {
    auto r = run(command, args);
    EXPECT_EQ(r.exit_code, 0) << command << ": " << r.out << r.err;
    auto parsed = json::parse_json(r.out);
    EXPECT_TRUE(parsed.ok()) << r.out;
    return parsed ? *parsed : json::Json();
  }

  // Runs a command that must fail and returns its error text.
  std::string fails(const std::string& command, const std::optional<std::string>& args = std::nullopt) const {
    auto r = run(command, args);
    EXPECT_EQ(r.exit_code, 1) << command << ": " << r.out << r.err;
    return r.out;
  }

  // The calls the fakes logged, one line each: "name [arg] [arg]".
  std::vector<std::string> calls() const { return lines_of(log_file()); }

  // The command lines the fakes were given, one a call.
  std::vector<std::string> command_lines() const { return lines_of(command_line_file()); }

  static std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::string all = read_text(file);
    std::size_t start = 0;
    while (start < all.size()) {
      auto nl = all.find('\n', start);
      if (nl == std::string::npos) nl = all.size();
      lines.push_back(all.substr(start, nl - start));
      start = nl + 1;
    }
    return lines;
  }

  std::vector<std::string> calls_of(const std::string& name) const {
    std::vector<std::string> out;
    for (auto& c : calls()) {
      if (c == name || c.starts_with(name + " ")) out.push_back(c);
    }
    return out;
  }

  // Waits (up to five seconds: starts under Wine are slow) for a program that was started
  // without waiting to log its call.
  std::vector<std::string> wait_for_call(const std::string& name) const {
    for (int i = 0; i < 250; ++i) {
      auto found = calls_of(name);
      if (!found.empty()) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

 private:
  TempDir dir_;
  std::map<std::string, std::optional<std::string>> extra_;
};

}  // namespace qv::test
