// A signed package tied to the announced release (the trusted comment's file name) and a
// program or installer tied to this machine (its executable header).
#include <gtest/gtest.h>

#include "support/fs.hpp"
#include "updater/handover.hpp"
#include "updater/release_binding.hpp"
#include "updater_test_signing.hpp"

using namespace qv;
using namespace qv::updater;

// A package name is the program prefix, a full three-part version, a system and an architecture,
// with an optional file extension.
TEST(UpdaterRelease, ReadsPackageNames) {
  struct Case {
    const char* name;
    std::optional<PackageName> expected;
  };
  // The version may contain hyphens, so system and architecture are the last two hyphenated parts:
  // "0.2.0-beta-linux-x86.tar.gz" gives 0.2.0-beta, linux and x86. The architecture ends at its
  // first dot, and a dot with nothing after it is refused.
  const Case cases[] = {
      {"quenvara-assistant-0.2.0-linux-x86_64.zip", PackageName{"0.2.0", "linux", "x86_64"}},
      {"quenvara-assistant-1.10.3-rc.1+build.7-windows-aarch64.exe", PackageName{"1.10.3-rc.1+build.7", "windows", "aarch64"}},
      {"quenvara-assistant-0.2.0-beta-linux-x86.tar.gz", PackageName{"0.2.0-beta", "linux", "x86"}},
      {"quenvara-assistant-0.2.0-linux-arm", PackageName{"0.2.0", "linux", "arm"}},
      {"package.zip", std::nullopt},
      {"update.zip", std::nullopt},
      {"quenvara-assistant-linux-x86_64.zip", std::nullopt},
      {"quenvara-assistant-v0.2.0-linux-x86_64.zip", std::nullopt},
      {"quenvara-assistant-0.2-linux-x86_64.zip", std::nullopt},
      {"quenvara-assistant-0.2.0-x86_64.zip", std::nullopt},
      {"quenvara-assistant-0.2.0-linux-.zip", std::nullopt},
      {"quenvara-assistant-0.2.0-linux-x86_64.", std::nullopt},
      {"other-program-0.2.0-linux-x86_64.zip", std::nullopt},
      {"quenvara-assistant-0.2.0-lin/ux-x86_64.zip", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_package_name(c.name);
    // Presence is compared before any field is read, so neither optional is dereferenced while
    // empty.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->version, c.expected->version);
    EXPECT_EQ(got->target, c.expected->target);
    EXPECT_EQ(got->arch, c.expected->arch);
  }
}

// A valid signature only proves who signed the package. The signed file name ties it to the
// announced version and to this platform, so an older signed package cannot pass as the new one.
TEST(UpdaterRelease, TheSignedFileNameDecides) {
  struct Case {
    const char* comment;
    const char* error;  // empty: belongs to 0.2.0 for linux-x86_64
  };
  // A file name counts only in a word that begins with "file:", so "profile:x" names none. Words
  // are split at spaces and tabs. "file:" with nothing after it is a bad name, not a missing one,
  // and two names are refused even if the first fits. The version is compared as text: 0.2.0+other
  // is refused although it ranks equal to 0.2.0. When version and platform are both wrong, both
  // messages appear, version first.
  const Case cases[] = {
      {"timestamp:1700000000\tfile:quenvara-assistant-0.2.0-linux-x86_64.zip", ""},
      {"file:quenvara-assistant-0.2.0-linux-x86_64.zip timestamp:1700000000 hashed", ""},
      {"  \tfile:quenvara-assistant-0.2.0-linux-x86_64.zip\t ", ""},
      // Names no file: as before, the signature alone decides.
      {"timestamp:1700000000", ""},
      {"", ""},
      {"release notes: profile:x", ""},
      {"timestamp:1700000000\tfile:quenvara-assistant-0.0.9-linux-x86_64.zip",
       "签名的安装包是 0.0.9 版，更新信息宣布的是 0.2.0 版。"},
      {"timestamp:1700000000\tfile:quenvara-assistant-0.2.0+other-linux-x86_64.zip",
       "签名的安装包是 0.2.0+other 版，更新信息宣布的是 0.2.0 版。"},
      {"timestamp:1700000000\tfile:quenvara-assistant-0.2.0-linux-aarch64.zip",
       "签名的安装包适用于 linux-aarch64，本机需要 linux-x86_64。"},
      {"timestamp:1700000000\tfile:quenvara-assistant-0.2.0-windows-x86_64.exe",
       "签名的安装包适用于 windows-x86_64，本机需要 linux-x86_64。"},
      {"timestamp:1700000000\tfile:quenvara-assistant-0.0.9-windows-x86.exe",
       "签名的安装包是 0.0.9 版，更新信息宣布的是 0.2.0 版。签名的安装包适用于 windows-x86，本机需要 linux-x86_64。"},
      {"timestamp:1700000000\tfile:package.zip",
       "签名的文件名“package.zip”不是安装包的名称（quenvara-assistant-版本-系统-架构），无法确认它属于哪个版本。"},
      {"file:", "签名的文件名“”不是安装包的名称（quenvara-assistant-版本-系统-架构），无法确认它属于哪个版本。"},
      {"file:quenvara-assistant-0.2.0-linux-x86_64.zip file:quenvara-assistant-0.0.9-linux-x86_64.zip",
       "签名的可信注释中有多个文件名，无法确定安装包属于哪个版本。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    auto bound = check_signed_release(c.comment, "0.2.0", "linux", "x86_64");
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(bound) << bound.error();
    } else {
      ASSERT_FALSE(bound);
      EXPECT_EQ(bound.error(), c.error);
    }
  }
}

// The ELF headers are made up from test data, so these rows run on any system; only the check of
// the test's own executable is limited to systems other than Windows.
TEST(UpdaterRelease, ALinuxProgramMustBeForThisMachine) {
  const test::TestMachine here = test::this_machine();
  const test::TestMachine other = test::other_machine();
  // ELF class 2 means 64-bit and class 1 means 32-bit. Building the expected text from the current
  // machine lets the test pass on each supported architecture.
  const std::string here_text = (here.elf_class == 2 ? "64 位 " : "32 位 ") + here.arch;
  struct Case {
    const char* name;
    std::string program;
    std::string error;  // empty: fits
  };
  std::string big_endian = test::elf_program(here.elf_class, here.elf);
  // Byte 5 of an ELF header gives the byte order, and 2 means big-endian.
  big_endian[5] = 2;
  // The machine number fills bytes 18 and 19. Swapping them keeps the same number in the new byte
  // order, so the byte order is the only mismatch left.
  std::swap(big_endian[18], big_endian[19]);
  // The row for another machine expects a 64-bit text, so other_machine must describe a 64-bit
  // one. Since the classes are 1 and 2, 3 - elf_class gives the opposite word size. Unknown
  // machine numbers are shown in decimal: 0x1234 is 4660. Cutting at 19 bytes removes the second
  // half of the machine number, so the header can no longer be read.
  const Case cases[] = {
      {"this machine", test::elf_program(here.elf_class, here.elf), ""},
      {"another machine", test::elf_program(other.elf_class, other.elf),
       "安装包中的程序适用于 64 位 " + other.arch + "，本机是 " + here_text + "，已保留当前程序。"},
      {"other word size", test::elf_program(3 - here.elf_class, here.elf),
       "安装包中的程序适用于 " + std::string(here.elf_class == 2 ? "32 位 " : "64 位 ") + here.arch + "，本机是 " +
           here_text + "，已保留当前程序。"},
      {"big endian", big_endian,
       "安装包中的程序适用于 " + here_text + "（大端），本机是 " + here_text + "，已保留当前程序。"},
      {"unknown machine", test::elf_program(2, 0x1234),
       "安装包中的程序适用于 64 位 机器类型 4660，本机是 " + here_text + "，已保留当前程序。"},
      {"a script", "#!/bin/sh\necho new\n", "安装包中的程序文件不是 Linux 程序，已保留当前程序。"},
      {"a Windows program", test::pe_program(here.pe), "安装包中的程序文件不是 Linux 程序，已保留当前程序。"},
      {"cut short", test::elf_program(here.elf_class, here.elf).substr(0, 19),
       "安装包中的程序文件不是 Linux 程序，已保留当前程序。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fits = check_program_machine(c.program);
    if (c.error.empty()) {
      EXPECT_TRUE(fits) << fits.error();
    } else {
      ASSERT_FALSE(fits);
      EXPECT_EQ(fits.error(), c.error);
    }
  }
#ifndef _WIN32
  // The test program's own header is what the constants above describe.
  auto own = fs::read_file(running_executable().value());
  ASSERT_TRUE(own);
  // A real executable guards against made-up headers and checker agreeing on the same wrong
  // layout.
  EXPECT_TRUE(check_program_machine(*own)) << check_program_machine(*own).error();
#endif
}

// This check is more lenient than the Linux one: it refuses only when a header is readable and
// names a machine that does not fit, while a file that cannot be read as an ELF program is refused
// there.
TEST(UpdaterRelease, AWindowsInstallerMustRunOnThisMachine) {
  const test::TestMachine here = test::this_machine();
  const test::TestMachine other = test::other_machine();
  EXPECT_TRUE(check_installer_machine(test::pe_program(here.pe)));
  // x86 installers run on 64-bit Windows as well.
  EXPECT_TRUE(check_installer_machine(test::pe_program(0x14C)));
  auto foreign = check_installer_machine(test::pe_program(other.pe));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "安装程序适用于 " + other.arch + "，本机是 " + here.arch + "，未运行安装程序。");
  // Unknown PE machine numbers are shown in hexadecimal, unlike the decimal numbers in the ELF
  // messages.
  auto unknown = check_installer_machine(test::pe_program(0x5032));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "安装程序适用于 机器类型 0x5032，本机是 " + here.arch + "，未运行安装程序。");
  // Without a readable PE header Windows refuses to start it; nothing to judge here.
  EXPECT_TRUE(check_installer_machine("MZ but not a program"));
  // Starts from an installer for the wrong machine, which would be refused if its header were
  // found.
  std::string far = test::pe_program(other.pe);
  // Offset 0x3C holds the position of the PE header. Changing it points the reader away from the
  // real header, so the foreign machine number goes unread.
  far[0x3C] = 0x7F;
  EXPECT_TRUE(check_installer_machine(far));
#ifdef _WIN32
  auto own = fs::read_file(running_executable().value());
  ASSERT_TRUE(own);
  EXPECT_TRUE(check_installer_machine(*own)) << check_installer_machine(*own).error();
#endif
}
