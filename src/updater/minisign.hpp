#pragma once
// Verification of minisign signatures with Ed25519 (libsodium).
//
// Public key: base64 of "Ed" + 8-byte key id + 32-byte Ed25519 key. Signature file:
//   untrusted comment: <text>
//   base64 of algorithm ("Ed": signs the file, "ED": signs its BLAKE2b-512 hash) + key id + signature
//   trusted comment: <text>
//   base64 of the global signature over signature || trusted comment text
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace qv::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Accepts the key line alone, the text of a public-key file (comment line and key line), or
// base64 of that file's text, which is how build settings carry it.
Result<PublicKey> parse_public_key(std::string_view text);

Result<Signature> parse_signature(std::string_view text);

// Checks the key id, the signature of the data and the global signature. The error says which
// of them failed, in the user's language.
Status verify(const PublicKey& key, const Signature& sig, std::string_view data);

}  // namespace qv::updater::minisign
