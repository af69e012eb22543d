/*
 * Seals a text with the Windows per-user data protection as a prefixed base64 string, and opens it
 * again. Both directions must pass the same entropy: changing it makes every text sealed before
 * unreadable.
 */
#ifdef _WIN32
#include "shell/dpapi.hpp"

#include "support/base64.hpp"
#include "support/win32.hpp"
// After windows.h:
#include <dpapi.h>

namespace qv::shell {
namespace {

// Binds the blob to its use: a blob protected by another program of this user does not open.
constexpr std::string_view kEntropy = "quenvara-assistant saved token v1";
const char* kKeyUnavailable = "无法读取本机的凭据密钥：";
const char* kCannotOpen = "保存的登录凭据无法解密。";

// The blob borrows the bytes, which must outlive it. The const is cast away only because DATA_BLOB
// has a mutable pointer; these blobs serve as inputs.
DATA_BLOB blob_of(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

Result<std::string> DpapiProtector::protect(std::string_view text) {
  DATA_BLOB in = blob_of(text);
  DATA_BLOB entropy = blob_of(kEntropy);
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, L"", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return err(kKeyUnavailable + win::last_error_text());
  }
  // The system allocated this buffer, so its bytes are copied out before LocalFree gives it back.
  std::vector<std::uint8_t> sealed(out.pbData, out.pbData + out.cbData);
  ::LocalFree(out.pbData);
  return std::string(kDpapiPrefix) + base64::encode(sealed);
}

Result<std::string> DpapiProtector::unprotect(std::string_view protected_text) {
  // A text shorter than the prefix, even an empty one, simply compares unequal here.
  if (protected_text.substr(0, kDpapiPrefix.size()) != kDpapiPrefix) return err(kCannotOpen);
  auto bytes = base64::decode(protected_text.substr(kDpapiPrefix.size()));
  if (!bytes || bytes->empty()) return err(kCannotOpen);
  DATA_BLOB in{static_cast<DWORD>(bytes->size()), bytes->data()};
  DATA_BLOB entropy = blob_of(kEntropy);
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return err(kCannotOpen);
  }
  // Copied first, because the system's buffer with the plain text is wiped and freed next.
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  return plain;
}

}  // namespace qv::shell
#endif
