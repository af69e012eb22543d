#include <gtest/gtest.h>

#include <optional>

#include "support/fs.hpp"
#include "test_support.hpp"
#include "tools/file_ops.hpp"
#include "tools/programs.hpp"

using namespace qv;
using namespace qv::tools;

// Modes, symbolic links and the POSIX error texts (Windows: windows_platform_test.cpp).
#ifndef _WIN32
#include <sys/stat.h>

namespace {
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}
}  // namespace

TEST(ReplaceFile, NewFilesAreOwnerOnlyAndLinksAreFollowed) {
  test::TempDir dir;
  auto file = dir / "settings.json";
  ASSERT_TRUE(replace_file(file, "one").ok());
  EXPECT_EQ(test::read_text(file), "one");
  EXPECT_EQ(mode_of(file), 0600u);
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(replace_file(file, "two").ok());
  EXPECT_EQ(mode_of(file), 0644u);

  // A linked configuration file is updated where it lives; the link stays a link.
  auto real = dir / "dotfiles" / "settings.json";
  test::write_text(real, "old");
  auto link = dir / "linked.json";
  std::filesystem::create_symlink(real, link);
  ASSERT_TRUE(replace_file(link, "new").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(test::read_text(real), "new");
  // Nothing but the files themselves is left in the folders.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(real.parent_path()), {}), 1);
}

TEST(ReplaceFile, DanglingAndChainedLinksAreWrittenAtTheirTarget) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "real");
  auto target = dir / "real" / "settings.json";  // does not exist yet
  auto first = dir / "first.json";
  auto second = dir / "second.json";
  std::filesystem::create_symlink("real/settings.json", first);  // relative to its own folder
  std::filesystem::create_symlink(first, second);
  ASSERT_TRUE(replace_file(second, "x").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(first));
  EXPECT_TRUE(std::filesystem::is_symlink(second));
  EXPECT_EQ(test::read_text(target), "x");
  EXPECT_EQ(mode_of(target), 0600u);

  // A target folder that is missing, or a loop, is an error and the link stays as it was.
  auto nowhere = dir / "nowhere.json";
  std::filesystem::create_symlink(dir / "missing" / "settings.json", nowhere);
  auto missing = replace_file(nowhere, "y");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(std::filesystem::is_symlink(nowhere));
  std::filesystem::create_symlink("loop-b", dir / "loop-a");
  std::filesystem::create_symlink("loop-a", dir / "loop-b");
  auto loop = replace_file(dir / "loop-a", "z");
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "loop-a"));
}

TEST(CreateNewFile, NeverReplacesAnExistingFile) {
  test::TempDir dir;
  auto file = dir / "claude-1.bak";
  ASSERT_EQ(create_new_file(file, "first").value(), true);
  EXPECT_EQ(mode_of(file), 0600u);
  ASSERT_EQ(create_new_file(file, "second").value(), false);
  EXPECT_EQ(test::read_text(file), "first");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file is left";
  auto missing = create_new_file(dir / "no" / "x.bak", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

#endif

TEST(ReadTextFile, RefusesBytesThatAreNotUtf8) {
  test::TempDir dir;
  test::write_text(dir / "a", "ok\xe4\xb8\xad");
  EXPECT_EQ(read_text_file(dir / "a").value(), "ok\xe4\xb8\xad");
  test::write_text(dir / "b", "\xe4\xb8");
  EXPECT_EQ(read_text_file(dir / "b").error(), "stream did not contain valid UTF-8");
  EXPECT_FALSE(path_exists(dir / "c"));
  EXPECT_TRUE(path_exists(dir.path()));
}

// What check_config_file lets through to the reads; what it refuses is never opened.
TEST(CheckConfigFile, OnlyAbsentFoldersAndRegularFilesUpToFourMebibytesPass) {
  test::TempDir dir;
  test::write_text(dir / "small", "x = 1\n");
  test::write_text(dir / "limit", "");
  std::filesystem::resize_file(dir / "limit", kMaxConfigFileBytes);
  test::write_text(dir / "beyond", "");
  std::filesystem::resize_file(dir / "beyond", kMaxConfigFileBytes + 1);
  std::filesystem::create_directories(dir / "folder");
  auto refused_as_device = [](const std::filesystem::path& p) {
    return path_text(p) + " 不是普通文件（可能是管道或设备），无法读取，已停止操作。";
  };
  struct Case {
    std::filesystem::path path;
    std::optional<std::string> refusal;
  };
  std::vector<Case> cases = {
      {dir / "missing", std::nullopt},
      {dir / "missing" / "below", std::nullopt},
      {dir / "small", std::nullopt},
      {dir / "limit", std::nullopt},
      {dir / "folder", std::nullopt},
      {dir / "beyond", path_text(dir / "beyond") + " 大于 4 MiB，不像是配置文件，已停止操作。"},
#ifdef _WIN32
      {"NUL", refused_as_device("NUL")},
#else
      {"/dev/null", refused_as_device("/dev/null")},
      {"/dev/tty", refused_as_device("/dev/tty")},
#endif
  };
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "fifo", dir / "to-fifo");
  std::filesystem::create_symlink(dir / "small", dir / "to-small");
  std::filesystem::create_symlink(dir / "beyond", dir / "to-beyond");
  cases.push_back({dir / "fifo", refused_as_device(dir / "fifo")});
  cases.push_back({dir / "to-fifo", refused_as_device(dir / "to-fifo")});
  cases.push_back({dir / "to-small", std::nullopt});
  cases.push_back({dir / "to-beyond", path_text(dir / "to-beyond") + " 大于 4 MiB，不像是配置文件，已停止操作。"});
#endif
  for (const auto& c : cases) {
    auto checked = check_config_file(c.path);
    EXPECT_EQ(checked.ok() ? std::nullopt : std::optional(checked.error()), c.refusal) << c.path;
    if (c.refusal) {
      EXPECT_EQ(read_config_bytes(c.path).error(), *c.refusal) << c.path;
    }
  }
#ifdef _WIN32
  // The console cannot even be opened without one ("Invalid handle"); with one, the read refuses
  // it before reading. Either way nothing waits for input.
  EXPECT_FALSE(read_config_bytes("CON").ok());
#endif
  EXPECT_EQ(read_config_bytes(dir / "small").value(), "x = 1\n");
  EXPECT_EQ(read_config_bytes(dir / "limit").value().size(), kMaxConfigFileBytes);
}

#ifndef _WIN32
// A FIFO or an oversized file put in place after the check: the read itself neither waits nor
// reads past the limit.
TEST(ReadRegularFile, NeverWaitsOnAFifoNorReadsPastItsLimit) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(fs::read_regular_file(dir / "fifo", 100).error(), "Invalid argument (os error 22)");
  test::write_text(dir / "file", "12345");
  EXPECT_EQ(fs::read_regular_file(dir / "file", 5).value(), "12345");
  EXPECT_EQ(fs::read_regular_file(dir / "file", 4).error(), "File too large (os error 27)");
  EXPECT_EQ(fs::read_regular_file(dir.path(), 100).error(), "Is a directory (os error 21)");
}
#endif
