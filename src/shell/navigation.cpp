/*
 * Judges every address a web view or the opener is asked to go to. Address checks take the scheme
 * first and parse only where that is not enough. navigation_verdict settles the failure page and
 * responses itself, sends requests through navigation_rules, and puts only an Allow from there to
 * the plugin hooks. Nothing here keeps state except LocalUrlCheck, which remembers one answer.
 */
#include "shell/navigation.hpp"

#include "support/url.hpp"

namespace qv::shell {
namespace {

// A well-formed absolute address: it parses, and every '%' starts an escape. Tabs and line
// breaks, which the parser would drop, make it malformed instead.
std::optional<url::ParsedUrl> parse(std::string_view address) {
  if (address.find_first_of("\t\n\r") != std::string_view::npos || !url::valid_escapes(address)) return std::nullopt;
  return url::parse_url(address);
}

// '*' any run, '?' one character; everything else literal.
bool wildcard_match(std::string_view pat, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pat.size() && (pat[p] == '?' || pat[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // The latest '*' takes one more character and matching resumes behind it. With "a*bc" and
      // "abbc", the 'c' fails on the second 'b', so t goes back to 2 and "bc" then matches to the
      // end.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // Pattern left over once the text has run out is a mismatch: "ab?" against "ab" stops with p at
  // 2 of 3.
  return p == pat.size();
}

// An entry that is not an object with a string "url" matches nothing, in an allow list and a deny
// list alike.
bool matches_any(std::string_view url, const std::vector<json::Json>& entries) {
  for (const auto& e : entries) {
    if (!e.is_object()) continue;
    auto it = e.find("url");
    if (it == e.end() || !it->is_string()) continue;
    if (wildcard_match(it->get<std::string>(), url)) return true;
  }
  return false;
}

bool is_web(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Where a child view may be taken, besides our pages.
bool child_view_target(std::string_view scheme) {
  return is_web(scheme) || scheme == "weixin" || scheme == "alipay" ||
         // what frames of a provider's page load; never a child view's page (child_page_allowed)
         scheme == "about" || scheme == "data" || scheme == "blob";
}

// The bytes are read as unsigned so that UTF-8 bytes from 0x80 up do not turn negative, and count
// as control characters, where char is signed.
bool has_control_or_space(std::string_view s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

// "index.html" and "/index.html" give the same address, and an empty page gives the origin
// followed by "/".
std::string local_url(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return std::string(kLocalOrigin) + "/" + std::string(page);
}

bool is_local_url(std::string_view url) {
  if (url::scheme_of(url) != kLocalScheme) return false;
  auto parsed = parse(url);
  return parsed && parsed->host == kLocalHost && !parsed->userinfo && !parsed->port;
}

Result<std::string> child_webview_url(std::string_view url) {
  // An empty address has to stop here, since local_url would turn it into the root of the local
  // origin.
  if (url.empty() || has_control_or_space(url)) return err("the web view's address is not a valid URL");
  std::string scheme = url::scheme_of(url);
  if (scheme.empty()) {
    // Relative to the local origin, as the interface's own pages name each other.
    std::string absolute = local_url(url);
    // Joining does not make the text valid: a page such as "a%zz" still fails the escape check in
    // parse.
    if (!is_local_url(absolute)) return err("the web view's address is not a valid URL");
    return absolute;
  }
  if (scheme == kLocalScheme) {
    if (!is_local_url(url)) return err("the web view's address is not a page of this program");
    return std::string(url);
  }
  if (scheme == "http" || scheme == "https") {
    auto parsed = parse(url);
    if (!parsed || !parsed->host || parsed->host->empty()) return err("the web view's address is not a valid URL");
    return std::string(url);
  }
  return err("the web view's address must be a page of this program or an http or https address");
}

Status check_opener_scope(std::string_view url, const config::Scope& scope) {
  const std::string refusal = "Not allowed to open url " + std::string(url);
  std::string scheme = url::scheme_of(url);
  if (scheme.empty() || has_control_or_space(url) || !parse(url)) return err(refusal);
  std::string normalised = scheme + std::string(url.substr(scheme.size()));
  // A deny match wins over any allow match, and an empty allow list refuses everything.
  if (!matches_any(normalised, scope.allow) || matches_any(normalised, scope.deny)) return err(refusal);
  return {};
}

// One object holds one address, so a caller that alternates between two needs an object for each
// to gain anything. There is no lock around the pair of fields.
bool LocalUrlCheck::operator()(std::string_view url) {
  if (last_ != url) {
    last_ = url;
    local_ = is_local_url(last_);
  }
  return local_;
}

bool is_remote_page(std::string_view current) {
  return !current.empty() && current != "about:blank" && !is_local_url(current);
}

namespace {

NavigationVerdict navigation_rules(const NavigationFacts& f) {
  const std::string scheme = url::scheme_of(f.url);
  const bool handled_externally = is_web(scheme) || scheme == "mailto" || scheme == "tel";
  // Ctrl and Shift are left out on purpose: they ask for a new target, which the next test
  // handles.
  const bool primary = f.mouse_button == 1 && !f.alt && !f.meta;
  if (f.link_click && primary && (f.new_window || f.ctrl || f.shift) && handled_externally) {
    // With interception off, a new target is cancelled, yet a Ctrl or Shift click that asks for no
    // new window still opens externally.
    return f.new_window && !f.intercept_links ? NavigationVerdict::Cancel : NavigationVerdict::OpenExternally;
  }
  if (f.new_window) return NavigationVerdict::Cancel;
  const bool local = is_local_url(f.url);
  if (f.on_remote_page && local) return NavigationVerdict::Cancel;
  if (f.confined && !local) {
    // mailto and tel links count here as well as http and https.
    if (f.link_click && primary && handled_externally) return NavigationVerdict::OpenExternally;
    return NavigationVerdict::Cancel;
  }
  if (!f.confined && !local && !child_view_target(scheme)) return NavigationVerdict::Cancel;
  return NavigationVerdict::Allow;
}

}  // namespace

NavigationVerdict navigation_verdict(const NavigationFacts& f) {
  // Our own failure page (HTML given to the view as about:blank) is past every rule.
  if (f.failure_page_loading && !f.new_window && f.url == "about:blank") return NavigationVerdict::Default;
  // Responses return before the rules and the hooks, so plugins are asked about requests only.
  if (f.response) {
    const bool child = !f.confined;
    if (!f.type_shown || (child && f.main_resource && !child_page_allowed(f.url))) return NavigationVerdict::Cancel;
    return NavigationVerdict::Default;
  }
  const NavigationVerdict verdict = navigation_rules(f);
  if (verdict != NavigationVerdict::Allow) return verdict;
  const NavigationRequest hook{f.app, f.window_label, f.webview_label, f.url};
  for (const Plugin& p : f.plugins) {
    // A plugin without a hook is passed over, and the first refusal ends the loop, so later
    // plugins are not asked.
    if (p.on_navigation && !p.on_navigation(hook)) return NavigationVerdict::Cancel;
  }
  return NavigationVerdict::Allow;
}

bool child_page_allowed(std::string_view url) { return is_local_url(url) || is_web(url::scheme_of(url)); }

}  // namespace qv::shell
