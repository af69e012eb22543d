/*
 * Reduces a gateway address to a base that paths can follow directly; blank or slash-only input
 * gives the default.
 */
#include "gateway/base_url.hpp"

#include "build_settings.hpp"
#include "support/text.hpp"

namespace qv::gateway {

std::string normalize_base_url(std::string_view base_url) {
  std::string_view s = text::trim(base_url);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (s.empty()) return build::kDefaultBaseUrl;
  return std::string(s);
}

}  // namespace qv::gateway
