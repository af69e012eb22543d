#pragma once
// Per-user protection of the interface's saved access token at rest.
//
// A text is sealed with XChaCha20-Poly1305 under a random 256-bit key that never leaves the
// user's account: in the Secret Service when one runs, else in a key file readable by the user
// alone. The protected form is "qv1:" followed by base64 of the 24-byte nonce and the sealed
// bytes. Unprotecting tries every key that a store holds, so a text sealed while the Secret
// Service was away still opens once it is back.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace qv::shell {

using ProtectionKey = std::array<std::uint8_t, 32>;

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // False when the store cannot be used at all here (no Secret Service runs); it is then skipped.
  virtual bool available() { return true; }
  // The stored key; nothing when the store holds none; an error when the store cannot be read
  // (for example, no Secret Service runs).
  virtual Result<std::optional<ProtectionKey>> load() = 0;
  // Stores `fresh` unless the store holds a key by now, and answers the key that it holds
  // afterwards: another process making a key at the same moment may have stored its own first,
  // and both must seal with the one that stays.
  virtual Result<ProtectionKey> create(const ProtectionKey& fresh) = 0;
};

// A key file, 0600, in a folder of its own, 0700.
class FileKeyStore : public KeyStore {
 public:
  explicit FileKeyStore(std::filesystem::path file) : file_(std::move(file)) {}
  Result<std::optional<ProtectionKey>> load() override;
  Result<ProtectionKey> create(const ProtectionKey& fresh) override;

 private:
  std::filesystem::path file_;
};

// The key file's place: $XDG_DATA_HOME (else ~/.local/share) / quenvara-assistant / keys / token.key.
std::filesystem::path default_key_file();
// The lock that processes take to make a key in a store that replaces what it holds (the
// Secret Service): quenvara-assistant / token-key.lock in the same data folder.
std::filesystem::path default_key_lock_file();

inline constexpr std::string_view kProtectedPrefix = "qv1:";

class TextProtector {
 public:
  // Stores in order of preference: a new key goes to the first available one that accepts it. A
// new key is made only when no available store holds one and none failed to be read, so an
// unreadable key is reported instead of being replaced.
  explicit TextProtector(std::vector<std::unique_ptr<KeyStore>> stores);

  Result<std::string> protect(std::string_view text);
  Result<std::string> unprotect(std::string_view protected_text);

 private:
  Result<ProtectionKey> sealing_key();
  std::vector<ProtectionKey> opening_keys();

  std::mutex mutex_;
  std::vector<std::unique_ptr<KeyStore>> stores_;
  std::optional<ProtectionKey> key_;
};

}  // namespace qv::shell
