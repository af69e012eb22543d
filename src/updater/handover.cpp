/*
 * Takes the program out of a ZIP package, checks that it fits this machine and, on Linux, puts it
 * in place of the installed one. The hand-over extracts, checks the machine and prepares the
 * restart before it writes the file, so a failure in those steps leaves the old program in place.
 * The restart is a forked child that waits on a pipe: one byte releases it, and the end of file
 * after that byte tells it that the parent has ended. The ZIP and header checks do not depend on
 * the fork and are built on Windows too.
 */
#include "updater/handover.hpp"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <zip.h>

#include "support/fs.hpp"
#include "updater/feed.hpp"

namespace qv::updater {

namespace {

struct ZipCloser {
  // Closes without writing anything back. The archive owns its source once it is open, so this
  // releases the source as well.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The text belongs to the error object, so it is copied before the caller finishes that object
// with zip_error_fini.
std::string zip_error_text(zip_error_t* e) {
  std::string text = zip_error_strerror(e);
  return text;
}

constexpr std::uint16_t kEm386 = 3, kEmArm = 40, kEmX8664 = 62, kEmAarch64 = 183;
constexpr std::uint16_t kPeI386 = 0x14C, kPeArm = 0x1C0, kPeArmNt = 0x1C4, kPeAmd64 = 0x8664, kPeArm64 = 0xAA64;

// Each arch name of the release naming with its machine codes in both executable formats; the
// first row of a name is what this program's own build runs.
struct ArchCodes {
  std::string_view name;
  std::uint16_t elf;
  std::uint16_t pe;
};
// The order of the two arm rows matters: this_machine stops at the first and reports kPeArmNt,
// while machine_name searches on and calls kPeArm "arm" too.
constexpr ArchCodes kArches[] = {{"x86", kEm386, kPeI386},
                                 {"x86_64", kEmX8664, kPeAmd64},
                                 {"arm", kEmArm, kPeArmNt},
                                 {"arm", kEmArm, kPeArm},
                                 {"aarch64", kEmAarch64, kPeArm64}};

// The machine this program was built for, in the terms of both executable formats.
struct Machine {
  unsigned elf_class;  // 1: 32-bit, 2: 64-bit
  unsigned elf_data;   // 1: little endian, 2: big endian
  std::uint16_t elf_machine;
  std::uint16_t pe_machine;
};

// Describes the build and not the kernel: a 32-bit build on a 64-bit system gives class 1 and so
// accepts 32-bit programs only. An empty result makes both machine checks refuse.
std::optional<Machine> this_machine() {
  const auto arch = current_arch();
  if (!arch) return std::nullopt;
  const unsigned cls = sizeof(void*) == 8 ? 2 : 1;
  const unsigned data = std::endian::native == std::endian::big ? 2 : 1;
  for (const auto& a : kArches) {
    if (a.name == *arch) return Machine{cls, data, a.elf, a.pe};
  }
  return std::nullopt;
}

// The member pointer picks the column to search, so one loop serves both formats. The caller
// formats `unknown` beforehand, in decimal for ELF and in hexadecimal for PE.
std::string machine_name(std::uint16_t ArchCodes::*format, std::uint16_t code, std::string unknown) {
  for (const auto& a : kArches) {
    if (a.*format == code) return std::string(a.name);
  }
  return "机器类型 " + unknown;
}

std::string elf_machine_name(std::uint16_t m) { return machine_name(&ArchCodes::elf, m, std::to_string(m)); }

std::string pe_machine_name(std::uint16_t m) {
  // "0x", four digits and the terminator take 7 bytes; a 16-bit value never needs more digits.
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(m));
  return machine_name(&ArchCodes::pe, m, hex);
}

// Class and byte order may come straight from a package, so a class other than 1 or 2 simply gets
// no width. Class 2, data 1 and machine 62 give "64 位 x86_64".
std::string elf_machine_text(unsigned cls, unsigned data, std::uint16_t machine) {
  std::string text = (cls == 2 ? "64 位 " : cls == 1 ? "32 位 " : "") + elf_machine_name(machine);
  if (data == 2) text += "（大端）";
  return text;
}

// The caller must make sure that at + 1 lies within `b`. Bytes 3E 00 read as little endian and 00
// 3E read as big endian both give 62. The unsigned casts keep bytes above 0x7F from being
// sign-extended.
std::uint16_t read_u16(std::string_view b, std::size_t at, bool big) {
  const auto lo = static_cast<unsigned char>(b[at + (big ? 1 : 0)]);
  const auto hi = static_cast<unsigned char>(b[at + (big ? 0 : 1)]);
  return static_cast<std::uint16_t>(lo | (hi << 8));
}

std::string_view base_name(std::string_view name) {
  auto slash = name.find_last_of('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

#ifndef _WIN32
// The parent's side of the restart. It owns the pipe's write end and must reap the child, unless
// go() has been called: then both are left until this process ends.
class ForkedRestart final : public PendingRestart {
 public:
  ForkedRestart(pid_t pid, int write_fd) : pid_(pid), write_fd_(write_fd) {}
  ~ForkedRestart() override {
    if (released_) return;  // the waiter goes on once this process ends; keep its pipe open
    ::close(write_fd_);     // end of file: the waiter leaves without running anything
    // Collects the cancelled child so that it does not stay behind as a zombie; a signal that
    // interrupts the wait only repeats it.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  void go() override {
    char go = 'G';
    while (::write(write_fd_, &go, 1) < 0 && errno == EINTR) {
    }
    released_ = true;
  }

 private:
  pid_t pid_;
  int write_fd_;
  bool released_ = false;
};

// The child's side, which never returns. `argv` must be complete before the fork: allocating here
// could hang on a heap lock that another thread held at that moment.
[[noreturn]] void run_waiter(int read_fd, char* const* argv) {
  // Only async-signal-safe calls from here on: this is a fork of a threaded process.
  // Hold no descriptor of the parent's (locks, sockets) while it shuts down.
  if (read_fd > 3) ::close_range(3, static_cast<unsigned>(read_fd) - 1, 0);
  ::close_range(static_cast<unsigned>(read_fd) + 1, ~0U, 0);
  ::setsid();
  char c = 0;
  ssize_t n;
  while ((n = ::read(read_fd, &c, 1)) < 0 && errno == EINTR) {
  }
  // _exit skips the exit handlers and the buffered output copied from the parent, which would
  // otherwise run or be written twice.
  if (n != 1 || c != 'G') ::_exit(0);
  // The write end closes when the parent has ended.
  char sink;
  // The parent sends nothing more, so this blocks until the read returns 0. An interrupted read is
  // repeated; any other error ends the wait.
  while ((n = ::read(read_fd, &sink, 1)) != 0) {
    if (n < 0 && errno != EINTR) break;
  }
  ::close(read_fd);
  // The worker thread that forked had every signal blocked; the new program must not inherit that.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // exec resets caught signals by itself but keeps ignored ones ignored, so the defaults are
  // restored by hand.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
  }
  ::execv(argv[0], argv);
  ::_exit(127);
}
#endif

}  // namespace

Result<std::string> read_executable_from_zip(std::string_view package, std::string_view exe_name,
                                             std::size_t max_bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves ownership with the caller: libzip reads `package` in place, so its bytes must
  // stay valid until the archive is closed.
  zip_source_t* src = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  if (src == nullptr) {
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return err("安装包不是有效的 ZIP 文件：" + text);
  }
  // A successful open takes over `src`; after a failed one it still belongs to this function,
  // hence the zip_source_free below.
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    zip_source_free(src);
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return err("安装包不是有效的 ZIP 文件：" + text);
  }
  zip_error_fini(&error);

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  // The first match in archive order wins: of bin/app and old/app, the one stored first is taken.
  std::optional<zip_uint64_t> named;
  std::vector<zip_uint64_t> files;
  for (zip_int64_t i = 0; i < count; ++i) {
    // Raw names are compared byte for byte as stored, without a character set conversion.
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name == nullptr) continue;
    std::string_view n(name);
    if (n.empty() || n.back() == '/') continue;  // folders
    files.push_back(static_cast<zip_uint64_t>(i));
    if (base_name(n) == exe_name && !named) named = static_cast<zip_uint64_t>(i);
  }
  zip_uint64_t index;
  if (named) {
    index = *named;
  } else if (files.size() == 1) {
    // A lone file is accepted under any name, so a package may call its program app-0.2.0. With
    // two files and no match there is no way to choose.
    index = files.front();
  } else {
    return err("安装包中找不到程序文件“" + std::string(exe_name) + "”。");
  }

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    return err("无法读取安装包：" + std::string(zip_strerror(archive.get())));
  }
  if (st.size == 0) return err("安装包中的程序文件是空的。");
  // Checked before the buffer is allocated. The loop below holds the data to the announced size,
  // so the limit holds for the real bytes too.
  if (st.size > max_bytes) return err("安装包中的程序文件过大。");
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), index, 0));
  if (!file) return err("无法读取安装包：" + std::string(zip_strerror(archive.get())));
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  // For a 10-byte entry the reads fill 10 bytes, then one more asks for a single byte into
  // `extra`: 0 means a proper end, a negative value an error such as a wrong checksum, and 1 that
  // the entry is longer than announced.
  std::size_t done = 0;
  for (;;) {
    // Read past the announced size so that the checksum at the end is checked.
    char extra;
    void* dst = done < bytes.size() ? static_cast<void*>(bytes.data() + done) : &extra;
    zip_uint64_t want = done < bytes.size() ? bytes.size() - done : 1;
    zip_int64_t n = zip_fread(file.get(), dst, want);
    if (n < 0) return err("无法读取安装包：" + std::string(zip_file_strerror(file.get())));
    if (n == 0) break;
    if (done >= bytes.size()) return err("无法读取安装包：程序文件比记录的长。");
    done += static_cast<std::size_t>(n);
  }
  if (done != bytes.size()) return err("无法读取安装包：程序文件不完整。");
  return bytes;
}

Status check_program_machine(std::string_view program) {
  const auto here = this_machine();
  if (!here) return err("此处理器架构不支持自动更新。");
  // The 20 bytes reach to the end of the machine field at offset 18. The literal is split because
  // the E would otherwise be read as another digit of the \x escape.
  if (program.size() < 20 || !program.starts_with("\x7F" "ELF")) {
    return err("安装包中的程序文件不是 Linux 程序，已保留当前程序。");
  }
  const auto cls = static_cast<unsigned char>(program[4]);
  const auto data = static_cast<unsigned char>(program[5]);
  // The machine field is stored in the file's own byte order, so the data byte has to be looked at
  // first.
  const std::uint16_t machine = read_u16(program, 18, data == 2);
  if (cls != here->elf_class || data != here->elf_data || machine != here->elf_machine) {
    return err("安装包中的程序适用于 " + elf_machine_text(cls, data, machine) + "，本机是 " +
               elf_machine_text(here->elf_class, here->elf_data, here->elf_machine) + "，已保留当前程序。");
  }
  return {};
}

Status check_installer_machine(std::string_view installer) {
  const auto here = this_machine();
  if (!here) return err("此处理器架构不支持自动更新。");
  if (installer.size() < 0x40 || !installer.starts_with("MZ")) return {};
  // The last four bytes of the 64-byte DOS header hold the PE header's offset, low half first: 80
  // 00 00 00 gives 0x80.
  const std::uint32_t pe = static_cast<std::uint32_t>(read_u16(installer, 0x3C, false)) |
                           (static_cast<std::uint32_t>(read_u16(installer, 0x3E, false)) << 16);
  // Comparing `pe` with the size first keeps the subtraction from wrapping. Six bytes are needed:
  // four of signature and two of machine code. The explicit length 4 keeps the zero bytes in the
  // comparison.
  if (pe > installer.size() || installer.size() - pe < 6 || installer.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
    return {};
  }
  const std::uint16_t machine = read_u16(installer, pe + 4, false);
  // An x86 installer passes on x86_64 and aarch64, but an x86_64 one is refused on x86.
  const bool runs = machine == here->pe_machine ||
                    (machine == kPeI386 && (here->pe_machine == kPeAmd64 || here->pe_machine == kPeArm64));
  if (!runs) {
    return err("安装程序适用于 " + pe_machine_name(machine) + "，本机是 " + pe_machine_name(here->pe_machine) +
               "，未运行安装程序。");
  }
  return {};
}

// The POSIX restart and executable lookup (Windows: handover_win.cpp).
#ifndef _WIN32
Result<std::unique_ptr<PendingRestart>> prepare_restart_after_exit(std::vector<std::string> argv) {
  if (argv.empty()) return err("没有要启动的程序。");
  // These pointers lead into the strings of `argv`, which must not change or go away before the
  // fork has copied them.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int fds[2];
  // Close-on-exec keeps the write end out of other programs this process starts; one that held it
  // would keep the child waiting after the parent had ended.
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(fs::os_error_text(errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first, since the close calls may overwrite errno.
    int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return err(fs::os_error_text(e));
  }
  if (pid == 0) {
    ::close(fds[1]);
    // No write end may stay open in the child, or it would never see the end of file it waits for.
    run_waiter(fds[0], args.data());
  }
  ::close(fds[0]);
  return std::unique_ptr<PendingRestart>(std::make_unique<ForkedRestart>(pid, fds[1]));
}

Result<stdfs::path> running_executable() {
  std::error_code ec;
  // Ask before the program is replaced: afterwards Linux adds " (deleted)" to this link's text.
  stdfs::path p = stdfs::read_symlink("/proc/self/exe", ec);
  if (ec) return err(fs::os_error_text(ec));
  return p;
}

Status check_replaceable(const stdfs::path& executable) {
  struct stat st {};
  if (::stat(executable.c_str(), &st) != 0) {
    return err("找不到程序文件“" + executable.string() + "”：" + fs::os_error_text(errno));
  }
  const stdfs::path folder = executable.parent_path();
  // Effective IDs, as the writes will use. EROFS reaches root as well.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    const int e = errno;
    // These three mean that the folder cannot be written, which gets the advice about the package
    // manager. Other errors mean that the check itself failed.
    if (e == EACCES || e == EPERM || e == EROFS) {
      return err("程序所在的文件夹“" + folder.string() +
                 "”当前用户无法写入，不能自动替换程序。如果程序是通过系统的软件包安装的，请用软件包管理器更新。");
    }
    return err("无法检查程序所在的文件夹“" + folder.string() + "”：" + fs::os_error_text(e));
  }
  return {};
}
#endif

Status hand_over_linux(std::string_view package, const LinuxHandOver& how, std::size_t max_bytes) {
  auto exe = read_executable_from_zip(package, how.executable.filename().string(), max_bytes);
  if (!exe) return exe.take_error();
  // A program for another machine would not start again, and the old one would be gone.
  if (auto fits = check_program_machine(*exe); !fits) return fits;

  // Set the restart up first: once the program is replaced, nothing may fail any more.
  auto restart = how.prepare_restart
                     ? how.prepare_restart(how.executable)
                     : prepare_restart_after_exit({how.executable.string()});
  if (!restart) return err("无法准备重新启动：" + restart.error());

  // A failed write returns and drops `restart`, which cancels the waiting child by default, so the
  // old program simply runs on.
  if (auto written = fs::write_file_atomic(how.executable, *exe); !written) {
    return err("无法替换程序文件：" + written.error());
  }
  (*restart)->go();
  // The new program starts only when this process ends. Without exit_process, ending it is left to
  // the caller.
  if (how.exit_process) how.exit_process();
  return {};
}

}  // namespace qv::updater
