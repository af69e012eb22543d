/*
 * Seals and opens short texts with a key kept in one of several stores. protect takes a single key
 * from sealing_key, which finds or makes it and caches it in key_; unprotect tries each key from
 * opening_keys until one authenticates the text. Both check that libsodium is ready and hold
 * mutex_ while they use key_ and the stores.
 */
#include "shell/protect.hpp"

#include <sodium.h>

#include "support/base64.hpp"
#include "support/env.hpp"
#include "support/fs.hpp"

namespace qv::shell {
namespace {

// Authenticated with each text but not stored in it. Changing this string makes every text sealed
// before impossible to open.
constexpr std::string_view kAssociatedData = "quenvara-assistant saved token v1";
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

bool sodium_ready() {
  // sodium_init gives 0 the first time, 1 when already done and -1 on failure. The static runs it
  // once, so a failure also lasts for the life of the process.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

const char* kKeyUnavailable = "无法读取本机的凭据密钥：";
const char* kCannotOpen = "保存的登录凭据无法解密。";

}  // namespace

std::filesystem::path default_key_file() {
  std::filesystem::path base;
  auto xdg = env::get("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored like an unset one.
  if (xdg && xdg->starts_with('/')) {
    base = fs::path_from_utf8(*xdg);
  } else {
    // The key file is a desktop data file: the base-directory rule of the desktop names HOME,
    // not the home folder of the tool files.
    auto home = env::non_empty("HOME");
    base = fs::path_from_utf8(home ? *home : "/") / ".local" / "share";
  }
  return base / "quenvara-assistant" / "keys" / "token.key";
}

std::filesystem::path default_key_lock_file() {
  // Two steps up from keys/token.key, so the lock lies beside the "keys" folder and not in it.
  return default_key_file().parent_path().parent_path() / "token-key.lock";
}

Result<std::optional<ProtectionKey>> FileKeyStore::load() {
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) {
    // A failed lookup must not pass for a missing file: "no key" lets sealing_key make a new one,
    // an error stops it.
    if (ec) return err(fs::os_error_text(ec));
    return std::optional<ProtectionKey>();
  }
  auto bytes = fs::read_file(file_);
  if (!bytes) return bytes.take_error();
  // A file cut short or grown is an error too, not an absent key, so it does not lead to a new
  // key.
  if (bytes->size() != sizeof(ProtectionKey)) return err("the key file " + fs::path_to_utf8(file_) + " is damaged");
  ProtectionKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  sodium_memzero(bytes->data(), bytes->size());
  return std::optional<ProtectionKey>(key);
}

Result<ProtectionKey> FileKeyStore::create(const ProtectionKey& fresh) {
  const auto folder = file_.parent_path();
  if (auto s = fs::create_directories(folder, 0700); !s) return s.take_error();
  // The folder may have existed with a wider mode; the key's folder is the user's alone.
  std::error_code ec;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  if (ec) return err(fs::os_error_text(ec));
  // The file appears whole or not at all, and never replaces a key that another process made.
  auto made = fs::create_file_exclusive(
      file_, std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()), 0600);
  if (!made) return made.take_error();
  // False means that a file was already there, so the key it holds is loaded and returned in place
  // of `fresh`.
  if (*made) return fresh;
  auto held = load();
  if (!held) return held.take_error();
  if (!*held) return err("the key file " + fs::path_to_utf8(file_) + " was removed while the key was being made");
  return **held;
}

TextProtector::TextProtector(std::vector<std::unique_ptr<KeyStore>> stores) : stores_(std::move(stores)) {}

// The caller must hold mutex_, as this reads and sets key_.
Result<ProtectionKey> TextProtector::sealing_key() {
  if (key_) return *key_;
  std::string failures;
  auto note = [&](const std::string& e) { failures += (failures.empty() ? "" : "；") + e; };
  for (auto& store : stores_) {
    if (!store->available()) continue;
    auto k = store->load();
    if (!k) {
      note(k.error());
      // A later store may still hold a key; if one does, it is used and the noted failure is
      // dropped.
      continue;
    }
    if (*k) {
      key_ = **k;
      return *key_;
    }
  }
  if (!failures.empty()) return err(kKeyUnavailable + failures);
  ProtectionKey fresh{};
  randombytes_buf(fresh.data(), fresh.size());
  for (auto& store : stores_) {
    if (!store->available()) continue;
    auto held = store->create(fresh);
    if (held) {
      // The store's answer is kept, not `fresh`: they differ when another process stored its key
      // first.
      key_ = *held;
      sodium_memzero(fresh.data(), fresh.size());
      return *key_;
    }
    note(held.error());
  }
  sodium_memzero(fresh.data(), fresh.size());
  // No failures at this point means that no store was available, since an available one would have
  // returned a key or left a note.
  return err(kKeyUnavailable + (failures.empty() ? std::string("没有可用的密钥存储。") : failures));
}

// Needs mutex_ held. The cached key comes first as the likeliest, and stores that fail to load are
// skipped, because another key may still open the text.
std::vector<ProtectionKey> TextProtector::opening_keys() {
  std::vector<ProtectionKey> keys;
  if (key_) keys.push_back(*key_);
  for (auto& store : stores_) {
    if (!store->available()) continue;
    auto k = store->load();
    if (k && *k && (!key_ || **k != *key_)) keys.push_back(**k);
  }
  return keys;
}

Result<std::string> TextProtector::protect(std::string_view text) {
  if (!sodium_ready()) return err(std::string(kKeyUnavailable) + "加密库无法初始化。");
  std::lock_guard lock(mutex_);
  auto key = sealing_key();
  if (!key) return key.take_error();
  // Layout is nonce, ciphertext, tag: a text of 100 bytes takes 24 + 100 + 16 = 140 bytes before
  // base64.
  std::vector<std::uint8_t> out(kNonceBytes + text.size() + kTagBytes);
  // Every call draws a new nonce, so sealing the same text twice gives different results. Reusing
  // a nonce under one key would break the cipher's protection.
  randombytes_buf(out.data(), kNonceBytes);
  unsigned long long sealed_len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      out.data() + kNonceBytes, &sealed_len, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
      reinterpret_cast<const unsigned char*>(kAssociatedData.data()), kAssociatedData.size(), nullptr, out.data(),
      key->data());
  out.resize(kNonceBytes + sealed_len);
  return std::string(kProtectedPrefix) + base64::encode(out);
}

Result<std::string> TextProtector::unprotect(std::string_view protected_text) {
  if (!sodium_ready()) return err(std::string(kKeyUnavailable) + "加密库无法初始化。");
  if (protected_text.substr(0, kProtectedPrefix.size()) != kProtectedPrefix) return err(kCannotOpen);
  auto bytes = base64::decode(protected_text.substr(kProtectedPrefix.size()));
  // Below 40 bytes the subtractions that follow would wrap around; exactly 40 is a sealed empty
  // text.
  if (!bytes || bytes->size() < kNonceBytes + kTagBytes) return err(kCannotOpen);
  std::lock_guard lock(mutex_);
  const std::size_t sealed_len = bytes->size() - kNonceBytes;
  std::string plain(sealed_len - kTagBytes, '\0');
  for (const auto& key : opening_keys()) {
    unsigned long long plain_len = 0;
    // A wrong key or altered bytes fail the tag check with a non-zero result, and the loop goes on
    // to the next key.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &plain_len, nullptr, bytes->data() + kNonceBytes,
            sealed_len, reinterpret_cast<const unsigned char*>(kAssociatedData.data()), kAssociatedData.size(),
            bytes->data(), key.data()) == 0) {
      plain.resize(plain_len);
      return plain;
    }
  }
  return err(kCannotOpen);
}

}  // namespace qv::shell
