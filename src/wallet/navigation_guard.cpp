#include "wallet/navigation_guard.hpp"

#include <array>

#include "build_settings.hpp"
#include "support/url.hpp"

namespace qv::wallet {
namespace {

constexpr std::array<std::string_view, 7> kReturnPaths{
    "/", "/login", "/topup", "/wallet", "/sign-in", "/user/login", "/api/subscription/epay/return"};

}  // namespace

NavigationDecision payment_navigation_guard(std::string_view label, std::string_view url) {
  return payment_navigation_guard(label, url, build::kServiceDomain);
}

NavigationDecision payment_navigation_guard(std::string_view label, std::string_view url,
                                            std::string_view service_domain) {
  if (label != kPaymentViewLabel || service_domain.empty()) return {};
  auto parsed = url::parse_url(url);
  if (!parsed || !parsed->host) return {};
  // Any host with the domain text in it: the domain, its subdomains and look-alikes. A false
  // match only sends the user back to the wallet.
  if (parsed->host->find(service_domain) == std::string::npos) return {};
  bool is_return_path = false;
  for (auto p : kReturnPaths) {
    if (parsed->path == p) is_return_path = true;
  }
  if (!is_return_path) return {};
  return {false, std::move(parsed->text)};
}

}  // namespace qv::wallet
