#pragma once
// The payment view's navigation check: when the payment pages send the view back to the
// gateway's own pages, the navigation is cancelled and the interface is told, so that it can
// close the view and reload the wallet instead of showing the site inside it.
#include <optional>
#include <string>
#include <string_view>

namespace qv::wallet {

inline constexpr std::string_view kPaymentViewLabel = "payment";
inline constexpr std::string_view kPaymentReturnedEvent = "wallet-payment-returned";

struct NavigationDecision {
  bool allow = true;
  // Set only when the navigation is cancelled: the URL to send with kPaymentReturnedEvent
  // (as a JSON string).
  std::optional<std::string> returned_url;
};

// `label` is the navigating web view's label, `url` the address it is about to load.
NavigationDecision payment_navigation_guard(std::string_view label, std::string_view url);

// The same check against a given service domain (the build setting in the overload above).
NavigationDecision payment_navigation_guard(std::string_view label, std::string_view url,
                                            std::string_view service_domain);

}  // namespace qv::wallet
