#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/file_lock.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/number.hpp"
#include "support/text.hpp"
#include "test_support.hpp"

using namespace qv;

TEST(Fs, AtomicWriteReplacesWholeAndKeepsMode) {
  test::TempDir dir;
  auto p = dir / "f.json";
  ASSERT_TRUE(fs::write_file_atomic(p, "one", {.new_file_mode = 0600}).ok());
#ifndef _WIN32  // Windows files have no modes
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(p.c_str(), 0640);
#endif
  ASSERT_TRUE(fs::write_file_atomic(p, "two").ok());
  EXPECT_EQ(test::read_text(p), "two");
#ifndef _WIN32
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

#ifndef _WIN32  // a folder made read-only by its mode
TEST(Fs, FailedWriteLeavesOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  test::TempDir dir;
  auto p = dir / "f.json";
  ASSERT_TRUE(fs::write_file_atomic(p, "old").ok());
  ::chmod(dir.path().c_str(), 0500);
  auto st = fs::write_file_atomic(p, "new");
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.error().find("os error"), std::string::npos);
  EXPECT_EQ(test::read_text(p), "old");
}
#endif

TEST(Fs, FailedWriteIntoMissingFolderReportsOsError) {
  test::TempDir dir;
  auto st = fs::write_file_atomic(dir / "missing/f.json", "x");
  ASSERT_FALSE(st.ok());
#ifdef _WIN32
  EXPECT_NE(st.error().find("(os error 3)"), std::string::npos) << st.error();  // ERROR_PATH_NOT_FOUND
#else
  EXPECT_NE(st.error().find("(os error 2)"), std::string::npos) << st.error();
#endif
}

TEST(FileLock, ExcludesOthersUntilReleasedAndNeverWaitsForever) {
  qv::test::TempDir dir;
  const auto path = dir.path() / "store.lock";
  auto held = qv::fs::lock_file(path);
  ASSERT_TRUE(held.ok()) << held.error();
  // A second opener (another process or thread alike) waits, then gives up with a text.
  auto second = qv::fs::lock_file(path, std::chrono::milliseconds(50));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "timed out waiting for store.lock");
  {
    auto released = std::move(*held);
  }
  EXPECT_TRUE(qv::fs::lock_file(path, std::chrono::milliseconds(50)).ok());

#ifndef _WIN32  // mingw's std::filesystem cannot create links
  // The lock file is never opened through a link.
  std::filesystem::create_symlink(dir.path() / "elsewhere", dir.path() / "link.lock");
  EXPECT_FALSE(qv::fs::lock_file(dir.path() / "link.lock").ok());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere"));
#endif
}
