/*
 * Reads public keys and signatures in minisign's text format and checks data against them with
 * libsodium. The parsers look only at layout, tags and lengths and copy the fields into fixed
 * arrays, so a parsed signature proves nothing yet. Verification then goes from the key id to the
 * signature over the data and on to a second signature that covers the first one and the trusted
 * comment. That comment may be relied on only after verification has succeeded.
 */
#include "updater/minisign.hpp"

#include "support/base64.hpp"
#include "support/text.hpp"

#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

namespace qv::updater::minisign {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// The space at the end is part of the prefix: the signed comment starts behind it, and one byte
// more or less would make the global signature fail.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// A repeated call returns 1, so only a negative value is a failure. Nothing here can work without
// the library, hence the abort.
void ensure_sodium() {
  // sodium_init is safe to call repeatedly and from several threads.
  if (sodium_init() < 0) std::abort();
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::optional<PublicKey> key_from_line(std::string_view line) {
  auto raw = base64::decode(trim_ascii(line));
  // 42 bytes are the 2-byte tag "Ed", 8 of key id and 32 of key, which gives the offsets 2 and 10
  // below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::optional<PublicKey> key_from_file_text(std::string_view text) {
  auto lines = text::split_lines(text);
  if (lines.size() < 2 || lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix) return std::nullopt;
  // Only blank lines may follow the key, so a file with a second key is refused instead of half
  // read.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (!trim_ascii(lines[i]).empty()) return std::nullopt;
  }
  return key_from_line(lines[1]);
}

}  // namespace

// Accepts a bare key line, the text of a key file, or that whole text in base64 once more. The
// last form also decodes in the first attempt, but its length is not 42, so it falls through to
// the third.
Result<PublicKey> parse_public_key(std::string_view text) {
  ensure_sodium();
  text = trim_ascii(text);
  if (auto key = key_from_line(text)) return *key;
  if (auto key = key_from_file_text(text)) return *key;
  if (auto decoded = base64::decode(text)) {
    std::string_view file(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    if (auto key = key_from_file_text(file)) return *key;
  }
  return err("更新公钥的格式无效。");
}

// The four lines are the untrusted comment, the signature, the trusted comment and the global
// signature; blank lines at the end are ignored.
Result<Signature> parse_signature(std::string_view text) {
  ensure_sodium();
  auto lines = text::split_lines(text);
  while (!lines.empty() && trim_ascii(lines.back()).empty()) lines.pop_back();
  if (lines.size() != 4) return err("签名应有四行，实际为 " + std::to_string(lines.size()) + " 行。");
  if (lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix) return err("签名的第一行不是不受信注释。");
  if (lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix) return err("签名的第三行不是可信注释。");

  Signature sig;
  auto raw = base64::decode(trim_ascii(lines[1]));
  // 74 bytes are 2 of tag, 8 of key id and 64 of signature.
  if (!raw || raw->size() != 74) return err("签名数据的格式无效。");
  // "Ed" signs the data itself and "ED" its hash. verify must follow the same choice, or a genuine
  // signature would fail.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return err("签名算法不受支持。");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);

  // Kept untrimmed, since its exact bytes are signed.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = base64::decode(trim_ascii(lines[3]));
  if (!global || global->size() != 64) return err("全局签名的格式无效。");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Status verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  ensure_sodium();
  // Equal ids prove nothing by themselves; the comparison gives a clearer error when another key
  // made the signature.
  if (sig.key_id != key.key_id) return err("签名所用的密钥与内置公钥不符。");

  int ok;
  if (sig.prehashed) {
    // The signed hash is the full 64-byte one; a shorter digest is a different value and would not
    // match.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    ok = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    ok = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key.key.data());
  }
  if (ok != 0) return err("安装包与签名不符。");

  // The message is the 64 raw signature bytes followed by the comment, which ties the comment to
  // this one signature: it cannot be taken over from another release.
  std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global_message += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0) {
    return err("签名的可信注释已被改动。");
  }
  return {};
}

}  // namespace qv::updater::minisign
