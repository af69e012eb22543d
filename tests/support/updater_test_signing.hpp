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

  // The text of a signature file for `data`: prehashed ("ED") or legacy ("Ed").
  std::string sign(std::string_view data, bool prehashed = true,
                   std::string_view trusted_comment = "timestamp:1750000000\tfile:package.zip") const;

  std::array<std::uint8_t, 8> key_id{};

 private:
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

std::string base64(std::string_view bytes);

// A ZIP archive (deflated entries) holding the given files, as bytes.
std::string make_zip(const std::map<std::string, std::string>& files);

}  // namespace qv::test
