#pragma once
// The local origin that serves the embedded interface, and the rules that decide what happens
// to a navigation of a web view before any plugin hook is asked.
#include <string>
#include <string_view>

#include "config/capabilities.hpp"
#include "support/result.hpp"

namespace qv::shell {

// The interface is served under quenvara://localhost/ (a scheme of our own, registered as secure
// so that storage, module scripts and the clipboard work).
inline constexpr std::string_view kLocalScheme = "quenvara";
inline constexpr std::string_view kLocalHost = "localhost";
inline constexpr std::string_view kLocalOrigin = "quenvara://localhost";

// The address of an embedded page: "index.html#/balance-hud" -> quenvara://localhost/index.html#/balance-hud.
std::string local_url(std::string_view page);

// True when the address is served by the embedded assets: our scheme, host "localhost", no
// user, no port.
bool is_local_url(std::string_view url);

// What the interface may pass as the address of a child web view: a page of ours (relative to
// the local origin, or absolute) or an http/https address. The result is absolute.
Result<std::string> child_webview_url(std::string_view url);

// The opener's scope: the address matches an allow pattern and no deny pattern ({"url": GLOB}).
// Matching is on the address as given, with its scheme in lower case.
Status check_opener_scope(std::string_view url, const config::Scope& scope);

struct NavigationFacts {
  std::string_view url;
  bool confined = false;    // a window's own view ("main", "balance-hud"): stays on our pages
  bool on_remote_page = false;  // the view shows a page that is not ours
  bool new_window = false;  // the page asks for a new window (target "_blank", window.open)
  bool link_click = false;
  unsigned mouse_button = 0;  // 1 primary, 2 middle, 3 secondary, 0 none
  bool ctrl = false, shift = false, alt = false, meta = false;
};

enum class NavigationVerdict {
  Allow,           // go on, after the plugins' navigation hooks
  Cancel,          // refused
  OpenExternally,  // refused here, handed to the user's default program
};

// Link interception: a primary click without Meta or Alt on a link that opens a new target or is
// clicked with Ctrl or Shift, to http, https, mailto or tel, goes to the default program. Other
// new windows are refused. A confined view never leaves our pages: a plain link click to http or
// https opens in the system browser, anything else (scripts, form posts, dropped files) is
// refused. A view that shows a remote page cannot be taken to one of ours: our pages carry the
// bridge, and a remote page does not get to open them. A child view (the payment view) goes
// only where a payment goes: http, https and the wallet apps' weixin: and alipay: addresses,
// besides our pages while it shows one of ours. The web view does not say which frame
// navigates, so about:, data: and blob:, which frames inside a provider's page use, pass here;
// as a child view's page they are stopped by child_page_allowed.
NavigationVerdict navigation_verdict(const NavigationFacts& facts);

// Whether a child view may show this address as its page (the top-level document, known once
// its response arrives): one of ours, or an http or https page.
bool child_page_allowed(std::string_view url);

}  // namespace qv::shell
