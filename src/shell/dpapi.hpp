#pragma once
// Windows: the saved token protected by the system's per-user data protection (DPAPI). The
// system holds the key with the user's logon secrets, so there is no key file. The protected
// form is "dp1:" followed by base64 of the blob that CryptProtectData returns.
#ifdef _WIN32
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace qv::shell {

inline constexpr std::string_view kDpapiPrefix = "dp1:";

class DpapiProtector {
 public:
  Result<std::string> protect(std::string_view text);
  // Fails with the same text as the key-file form for anything that does not open for this
  // user: another form, a damaged blob, a blob of another user or machine.
  Result<std::string> unprotect(std::string_view protected_text);
};

}  // namespace qv::shell
#endif
