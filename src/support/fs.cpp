#include "support/fs.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::fs {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

Result<std::string> read_file(const stdfs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(os_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return err(os_error_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Status write_file_atomic(const stdfs::path& path, std::string_view bytes, WriteOptions options) {
  mode_t mode = options.new_file_mode;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));
    mode = st.st_mode & 07777;
  }
  stdfs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::random_device rd;
  std::string tmp_name;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp_name = (dir / ("." + path.filename().string() + ".tmp" + std::to_string(rd()))).string();
    fd = ::open(tmp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return err(os_error_text(errno));
  }
  if (fd < 0) return err(os_error_text(EEXIST));
  auto fail = [&](int e) -> Status {
    ::close(fd);
    ::unlink(tmp_name.c_str());
    return err(os_error_text(e));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp_name.c_str());
    return err(os_error_text(e));
  }
  if (::rename(tmp_name.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp_name.c_str());
    return err(os_error_text(e));
  }
  return {};
}

Status create_directories(const stdfs::path& path, mode_t mode) {
  std::error_code ec;
  if (stdfs::is_directory(path, ec)) return {};
  stdfs::path current;
  for (const auto& part : path) {
    current /= part;
    if (stdfs::is_directory(current, ec)) continue;
    if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) return err(os_error_text(errno));
  }
  if (!stdfs::is_directory(path, ec)) return err(os_error_text(ENOTDIR));
  return {};
}

}  // namespace qv::fs
