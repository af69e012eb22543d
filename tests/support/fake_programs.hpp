#pragma once
// The fake program of tests/fakes/fake.cpp, placed under a tool's name, and the scripts that
// tell it what to do, written case by case:
//
//   FakeScript(scripts / "node").when({"--version"}).out("v20.11.1\r\n");
//   FakeScript(scripts / "findstr").when_file("killed").exit(1).when({"/I", "codex.exe"}).exit(0);
//
// The first case whose conditions hold decides a call; a call that no case takes does the
// program's default. The script is written anew at each step, so it is always complete.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/fs.hpp"
#include "test_support.hpp"

namespace qv::test {

// The name the fake logs and finds its script under: the tool's name without ".exe".
inline std::string fake_name(std::string name) {
  if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

// The file a fake of that name is placed as: Windows programs end in ".exe".
inline std::string fake_file_name(const std::string& name) {
#ifdef _WIN32
  return fake_name(name) + ".exe";
#else
  return name;
#endif
}

// The fake program at `path` (folders created): a link to it on POSIX, a copy on Windows.
inline void place_fake(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
#ifdef _WIN32
  std::filesystem::copy_file(std::filesystem::path(QV_FAKES_DIR) / "fake.exe", path);
#else
  std::filesystem::create_symlink(std::filesystem::path(QV_FAKES_DIR) / "fake", path);
#endif
}

class FakeScript {
 public:
  explicit FakeScript(std::filesystem::path file) : file_(std::move(file)) { save(); }

  // A case for calls whose arguments begin with these words (none: every call).
  FakeScript& when(const std::vector<std::string>& words = {}) {
    std::string line = "when";
    for (const auto& w : words) line += " " + escape(w, true);
    return add(line);
  }
  // A case for calls made while the file `name` exists beside the script.
  FakeScript& when_file(const std::string& name) { return add("when-file " + escape(name, true)); }
  FakeScript& out(std::string_view text) { return add("out " + escape(text, false)); }
  FakeScript& err(std::string_view text) { return add("err " + escape(text, false)); }
  // Creates the file `name` beside the script.
  FakeScript& touch(const std::string& name) { return add("touch " + escape(name, false)); }
  FakeScript& sleep(int milliseconds) { return add("sleep " + std::to_string(milliseconds)); }
  // Puts the fake program at `path` too.
  FakeScript& place(const std::filesystem::path& path) { return add("place " + escape(fs::path_to_utf8(path), false)); }
  FakeScript& exit(int code) { return add("exit " + std::to_string(code)); }

 private:
  static std::string escape(std::string_view s, bool word) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (char c : s) {
      auto u = static_cast<unsigned char>(c);
      if (c == '\\') {
        out += "\\\\";
      } else if (c == ' ' && word) {
        out += "\\s";
      } else if (u < 0x20 || u == 0x7f) {
        out += "\\x";
        out += hex[u >> 4];
        out += hex[u & 15];
      } else {
        out += c;
      }
    }
    return out;
  }

  FakeScript& add(const std::string& line) {
    text_ += line + "\n";
    save();
    return *this;
  }
  void save() const { write_text(file_, text_); }

  std::filesystem::path file_;
  std::string text_;
};

}  // namespace qv::test
