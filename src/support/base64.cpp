/*
 * Wraps libsodium's base64 calls for C++ containers: each direction sizes its buffer for the worst
 * case and then trims it to what was really written.
 */
#include "support/base64.hpp"

#include <sodium.h>

namespace qv::base64 {

std::string encode(const std::vector<std::uint8_t>& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  if (text.empty()) return std::vector<std::uint8_t>{};
  // Three bytes per four characters plus spare room: 8 characters reserve 9 bytes, and len later
  // cuts that to 6 or fewer.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace qv::base64
