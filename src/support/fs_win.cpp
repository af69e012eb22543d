// Windows implementation of support/fs.hpp (POSIX: fs.cpp). Paths go to the wide API as they
// are; files have no modes, so the mode arguments are not used.
#ifdef _WIN32
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>

#include "support/fs.hpp"
#include "support/win32.hpp"

namespace qv::fs {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  // std::filesystem reports Win32 error codes in the system category.
  if (ec.category() == std::system_category()) return win::error_text(static_cast<DWORD>(ec.value()));
  if (ec.category() == std::generic_category()) return os_error_text(ec.value());
  return ec.message();
}

stdfs::path path_from_utf8(std::string_view utf8) { return stdfs::path(win::widen(utf8)); }

std::string path_to_utf8(const stdfs::path& path) { return win::narrow(path.native()); }

namespace {

// Reads an open file to its end, failing once it holds more than `max_bytes`.
Result<std::string> read_to_end(HANDLE file, std::uint64_t max_bytes) {
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, buf, sizeof buf, &n, nullptr)) return err(win::last_error_text());
    if (n == 0) break;
    out.append(buf, n);
    if (out.size() > max_bytes) return err(os_error_text(EFBIG));  // it grew while being read
  }
  return out;
}

}  // namespace

Result<std::string> read_file(const stdfs::path& path) {
  win::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return err(win::last_error_text());
  return read_to_end(file.get(), std::numeric_limits<std::uint64_t>::max());
}

Result<FileInfo> file_info(const stdfs::path& path) {
  // Opened for no access at all: enough for its type and size; nothing is read, and a device
  // (NUL, CON, a pipe reached through a link) is not waited on.
  win::Handle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return FileInfo{};
    return err(win::error_text(e));
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return FileInfo{PathKind::other, 0};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return err(win::last_error_text());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FileInfo{PathKind::folder, 0};
  return FileInfo{PathKind::regular, (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

Result<std::string> read_regular_file(const stdfs::path& path, std::uint64_t max_bytes) {
  win::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return err(win::last_error_text());
  // A console or a pipe would wait for input; nothing is read from anything but a disk file.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return err(os_error_text(EINVAL));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return err(win::last_error_text());
  if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) return err(os_error_text(EFBIG));
  return read_to_end(file.get(), max_bytes);
}

namespace {

// Writes the bytes to a fresh, flushed temporary file next to `path`.
Result<stdfs::path> write_temporary(const stdfs::path& path, std::string_view bytes) {
  stdfs::path dir = path.parent_path();
  if (dir.empty()) dir = L".";
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    stdfs::path tmp = dir / (L"." + path.filename().native() + L".tmp" + std::to_wstring(rd()));
    win::Handle file(
        ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      DWORD e = ::GetLastError();
      if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) continue;
      return err(win::error_text(e));
    }
    auto fail = [&](DWORD e) -> Result<stdfs::path> {
      file.reset();
      ::DeleteFileW(tmp.c_str());
      return err(win::error_text(e));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      DWORD n = 0;
      if (!::WriteFile(file.get(), bytes.data() + done, chunk, &n, nullptr)) return fail(::GetLastError());
      done += n;
    }
    if (!::FlushFileBuffers(file.get())) return fail(::GetLastError());
    if (!::CloseHandle(file.release())) {
      DWORD e = ::GetLastError();
      ::DeleteFileW(tmp.c_str());
      return err(win::error_text(e));
    }
    return tmp;
  }
  return err(win::error_text(ERROR_FILE_EXISTS));
}

}  // namespace

Status write_file_atomic(const stdfs::path& path, std::string_view bytes, WriteOptions options) {
  if (options.narrowed) *options.narrowed = false;  // no modes to narrow
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return err(win::error_text(ERROR_ACCESS_DENIED));
  }
  auto tmp = write_temporary(path, bytes);
  if (!tmp) return tmp.take_error();
  // rename() refuses to replace an existing file on Windows; this is the atomic replace.
  if (!::MoveFileExW(tmp->c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD e = ::GetLastError();
    ::DeleteFileW(tmp->c_str());
    return err(win::error_text(e));
  }
  return {};
}

Result<bool> create_file_exclusive(const stdfs::path& path, std::string_view bytes, mode_t) {
  auto tmp = write_temporary(path, bytes);
  if (!tmp) return tmp.take_error();
  // Without MOVEFILE_REPLACE_EXISTING the move refuses a taken name.
  if (::MoveFileExW(tmp->c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  DWORD e = ::GetLastError();
  ::DeleteFileW(tmp->c_str());
  if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return false;
  return err(win::error_text(e));
}

Status create_directories(const stdfs::path& path, mode_t) {
  std::error_code ec;
  if (stdfs::is_directory(path, ec)) return {};
  stdfs::path current;
  for (const auto& part : path) {
    current /= part;
    if (!current.has_relative_path() || stdfs::is_directory(current, ec)) continue;  // the root
    if (!::CreateDirectoryW(current.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return err(win::last_error_text());
    }
  }
  if (!stdfs::is_directory(path, ec)) return err(win::error_text(ERROR_DIRECTORY));
  return {};
}

}  // namespace qv::fs
#endif
