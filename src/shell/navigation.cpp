#include "shell/navigation.hpp"

#include <glib.h>

#include <memory>

#include "support/text.hpp"

namespace qv::shell {
namespace {

struct UriDeleter {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

UriPtr parse(std::string_view url) {
  std::string s(url);
  return UriPtr(g_uri_parse(s.c_str(), G_URI_FLAGS_ENCODED, nullptr));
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
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

bool matches_any(std::string_view url, const std::vector<json::Json>& entries) {
  for (const auto& e : entries) {
    if (!e.is_object()) continue;
    auto it = e.find("url");
    if (it == e.end() || !it->is_string()) continue;
    if (wildcard_match(it->get<std::string>(), url)) return true;
  }
  return false;
}

bool has_control_or_space(std::string_view s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

std::string local_url(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return std::string(kLocalOrigin) + "/" + std::string(page);
}

std::string url_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string_view scheme = url.substr(0, colon);
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(scheme[0])) return {};
  for (char c : scheme) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return text::to_lower_ascii(scheme);
}

bool is_local_url(std::string_view url) {
  if (url_scheme(url) != kLocalScheme) return false;
  auto uri = parse(url);
  if (!uri) return false;
  const char* host = g_uri_get_host(uri.get());
  return host != nullptr && std::string_view(host) == kLocalHost && g_uri_get_userinfo(uri.get()) == nullptr &&
         g_uri_get_port(uri.get()) == -1;
}

Result<std::string> child_webview_url(std::string_view url) {
  if (url.empty() || has_control_or_space(url)) return err("the web view's address is not a valid URL");
  std::string scheme = url_scheme(url);
  if (scheme.empty()) {
    // Relative to the local origin, as the interface's own pages name each other.
    std::string absolute = local_url(url);
    if (!is_local_url(absolute)) return err("the web view's address is not a valid URL");
    return absolute;
  }
  if (scheme == kLocalScheme) {
    if (!is_local_url(url)) return err("the web view's address is not a page of this program");
    return std::string(url);
  }
  if (scheme == "http" || scheme == "https") {
    auto uri = parse(url);
    if (!uri || g_uri_get_host(uri.get()) == nullptr || *g_uri_get_host(uri.get()) == '\0')
      return err("the web view's address is not a valid URL");
    return std::string(url);
  }
  return err("the web view's address must be a page of this program or an http or https address");
}

Status check_opener_scope(std::string_view url, const config::Scope& scope) {
  const std::string refusal = "Not allowed to open url " + std::string(url);
  std::string scheme = url_scheme(url);
  if (scheme.empty() || has_control_or_space(url) || !parse(url)) return err(refusal);
  std::string normalised = scheme + std::string(url.substr(scheme.size()));
  if (!matches_any(normalised, scope.allow) || matches_any(normalised, scope.deny)) return err(refusal);
  return {};
}

NavigationVerdict navigation_verdict(const NavigationFacts& f) {
  const std::string scheme = url_scheme(f.url);
  const bool web = scheme == "http" || scheme == "https";
  const bool handled_externally = web || scheme == "mailto" || scheme == "tel";
  const bool primary = f.mouse_button == 1 && !f.alt && !f.meta;
  if (f.link_click && primary && (f.new_window || f.ctrl || f.shift) && handled_externally) {
    return NavigationVerdict::OpenExternally;
  }
  if (f.new_window) return NavigationVerdict::Cancel;
  if (f.on_remote_page && is_local_url(f.url)) return NavigationVerdict::Cancel;
  if (f.confined && !is_local_url(f.url)) {
    if (f.link_click && primary && handled_externally) return NavigationVerdict::OpenExternally;
    return NavigationVerdict::Cancel;
  }
  return NavigationVerdict::Allow;
}

}  // namespace qv::shell
