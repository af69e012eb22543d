#pragma once
// The local origin that serves the embedded interface, and the whole decision on a navigation
// of a web view: the backend reads the facts, asks navigation_verdict and carries it out.
#include <span>
#include <string>
#include <string_view>

#include "config/capabilities.hpp"
#include "shell/plugin.hpp"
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

// is_local_url of the address asked about last: every bridge call asks about the same two
// addresses (its request's and its page's), which then need no parsing.
class LocalUrlCheck {
 public:
  bool operator()(std::string_view url);

 private:
  std::string last_;
  bool local_ = false;
};

// Whether a view that shows `current` (empty before its first page) shows a page that is not
// ours; the blank page counts as none.
bool is_remote_page(std::string_view current);

// What the interface may pass as the address of a child web view: a page of ours (relative to
// the local origin, or absolute) or an http/https address. The result is absolute.
Result<std::string> child_webview_url(std::string_view url);

// The opener's scope: the address matches an allow pattern and no deny pattern ({"url": GLOB}).
// Matching is on the address as given, with its scheme in lower case.
Status check_opener_scope(std::string_view url, const config::Scope& scope);

// One decision of a web view, as its backend reads it: a navigation, a request for a new
// window, or the response that a navigation brought.
struct NavigationFacts {
  std::string_view url;
  bool confined = false;    // a window's own view ("main", "balance-hud"): stays on our pages
  bool on_remote_page = false;  // the view shows a page that is not ours (is_remote_page)
  bool new_window = false;  // the page asks for a new window (target "_blank", window.open)
  bool link_click = false;
  unsigned mouse_button = 0;  // 1 primary, 2 middle, 3 secondary, 0 none
  bool ctrl = false, shift = false, alt = false, meta = false;
  // A response rather than a request: whether the view can show its type, and whether it is
  // the view's own page (its top-level document) rather than a part of one.
  bool response = false;
  bool type_shown = true;
  bool main_resource = false;
  bool failure_page_loading = false;  // the view's own failure page (about:blank) is on its way
  bool intercept_links = true;        // the opener takes link clicks over (the program's does)
  // The plugins' navigation hooks, asked in order once the rules let a navigation through.
  std::span<const Plugin> plugins{};
  App* app = nullptr;
  std::string_view window_label{};
  std::string_view webview_label{};
};

enum class NavigationVerdict {
  Allow,           // go on
  Cancel,          // refused
  OpenExternally,  // refused here, handed to the user's default program
  Default,         // not ours to decide: the web view's own handling
};

// Our failure page is past every rule. A response is dropped when the view cannot show it
// (nothing is downloaded), and so is a child view's page that is neither ours nor a web page,
// whatever its frames hold; other responses get the view's own handling.
// Link interception: a primary click without Meta or Alt on a link that opens a new target or is
// clicked with Ctrl or Shift, to http, https, mailto or tel, goes to the default program (a new
// target only while the opener intercepts links). Other new windows are refused. A confined view
// never leaves our pages: a plain link click to http or https opens in the system browser,
// anything else (scripts, form posts, dropped files) is refused. A view that shows a remote page
// cannot be taken to one of ours: our pages carry the bridge, and a remote page does not get to
// open them. A child view (the payment view) goes only where a payment goes: http, https and the
// wallet apps' weixin: and alipay: addresses, besides our pages while it shows one of ours. The
// web view does not say which frame navigates, so about:, data: and blob:, which frames inside a
// provider's page use, pass here; as a child view's page they are stopped by child_page_allowed.
// What the rules let through is then put to every plugin's navigation hook; one refusal cancels.
NavigationVerdict navigation_verdict(const NavigationFacts& facts);

// Whether a child view may show this address as its page (the top-level document, known once
// its response arrives): one of ours, or an http or https page.
bool child_page_allowed(std::string_view url);

}  // namespace qv::shell
