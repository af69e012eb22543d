#pragma once
// Test-only helpers for update packages: a throwaway minisign key pair made fresh for each test,
// signatures in minisign's file format, and ZIP packages. Nothing here signs real updates.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qv::test {

class ThrowawaySigner {
 public:
  ThrowawaySigner();  // a new random key pair and key id

  // "Ed" + key id + key, base64: the key line of a public-key file.
  std::string public_key_line() const;
  // The text of a public-key file (comment line and key line).
  std::string public_key_file() const;

  // The text of a signature file for `data`: prehashed ("ED") or legacy ("Ed"). Without a
  // trusted comment, minisign's usual one naming release_file("0.2.0") of this platform.
  std::string sign(std::string_view data, bool prehashed = true) const;
  std::string sign(std::string_view data, bool prehashed, std::string_view trusted_comment) const;

  std::array<std::uint8_t, 8> key_id{};

 private:
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

std::string base64(std::string_view bytes);

// A package file name of a release: "quenvara-assistant-<version>-<target>-<arch>.zip", by
// default for the platform the tests run on.
std::string release_file(std::string_view version, std::string_view target = {}, std::string_view arch = {});

// A ZIP archive (deflated entries) holding the given files, as bytes.
std::string make_zip(const std::map<std::string, std::string>& files);

// A machine as both executable formats number it.
struct TestMachine {
  unsigned elf_class;  // 1: 32-bit, 2: 64-bit
  std::uint16_t elf;
  std::uint16_t pe;
  std::string arch;  // as the feed names it
};
// The machine the tests run on, and another one of the four (aarch64, or x86_64 on aarch64).
TestMachine this_machine();
TestMachine other_machine();

// The start of a little-endian ELF program for the machine, then `rest`.
std::string elf_program(unsigned elf_class, std::uint16_t machine, std::string_view rest = "program");
// A minimal Windows executable header (MZ stub, PE signature, machine).
std::string pe_program(std::uint16_t machine);

}  // namespace qv::test
