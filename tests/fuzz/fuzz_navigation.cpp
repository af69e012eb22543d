// The URL parser, the shell's navigation rules and the payment view's navigation check: no
// address crashes them, a child view on a remote page goes only where a payment goes, only the
// payment view is ever stopped by the check, and a stop always names the address it stopped.
#include "fuzz_support.hpp"
#include "shell/navigation.hpp"
#include "wallet/navigation_guard.hpp"
#include "wallet/payment.hpp"
#include "support/url.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  if (auto url = url::parse_url(text)) {
    auto again = url::parse_url(url->text);
    fuzz::require(again.has_value(), "a normalised address does not parse again");
    fuzz::require(again->text == url->text && again->host == url->host && again->path == url->path,
                  "normalising an address twice changed it");
  }
  const std::string scheme = url::scheme_of(text);
  const bool web = scheme == "http" || scheme == "https";
  shell::NavigationFacts child{.url = text, .on_remote_page = true};
  if (shell::navigation_verdict(child) == shell::NavigationVerdict::Allow) {
    fuzz::require(!shell::is_local_url(text), "a remote page took a child view to our pages");
    fuzz::require(web || scheme == "weixin" || scheme == "alipay" || scheme == "about" || scheme == "data" ||
                      scheme == "blob",
                  "a child view was let go to another scheme");
  }
  if (shell::child_page_allowed(text)) {
    fuzz::require(web || shell::is_local_url(text), "a child view may show a page that is neither ours nor the web");
  }
  (void)wallet::is_payment_url(text);
  auto other = wallet::payment_navigation_guard("main", text);
  fuzz::require(other.allow && !other.returned_url, "a view other than payment was stopped");
  auto payment = wallet::payment_navigation_guard("payment", text, "example.com");
  fuzz::require(payment.allow == !payment.returned_url.has_value(), "a stop without its event, or the reverse");
  return 0;
}
