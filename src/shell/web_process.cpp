/*
 * Decides what follows the end of a page's process and builds the failure page. after() marks the
 * load it asks for, and the next load_started() uses up that mark instead of clearing the count.
 * Calls therefore have to arrive in the order in which things happen: a load reported before its
 * process end would count as a new navigation.
 */
#include "shell/web_process.hpp"

namespace qv::shell {
namespace {

void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

}  // namespace

AfterProcessEnd ReloadLimit::after(const ProcessEnd& end) {
  // A non-empty failure_ doubles as the "failure shown" flag, so the failure texts must not be
  // empty.
  if (end.by_api || !failure_.empty()) return AfterProcessEnd::Nothing;
  own_load_ = true;
  if (end.leaving_page) {
    failure_ = kEndedWhileLeaving;
    return AfterProcessEnd::ShowFailure;
  }
  // With a limit of 3, the first three ends raise reloads_ to 1, 2 and 3 and reload; the fourth
  // finds 3 and shows the failure.
  if (reloads_ >= kMaxReloads) {
    failure_ = kEndedTooOften;
    return AfterProcessEnd::ShowFailure;
  }
  ++reloads_;
  return AfterProcessEnd::Reload;
}

void ReloadLimit::load_started() {
  if (own_load_) {
    own_load_ = false;
    return;
  }
  reloads_ = 0;
  failure_ = {};
}

std::string failure_page(std::string_view text) {
  std::string html =
      "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>";
  append_escaped(html, kFailureTitle);
  html +=
      "</title><style>"
      "html,body{margin:0;min-height:100%}"
      "body{display:grid;place-items:center;min-height:100vh;padding:28px;box-sizing:border-box;color:#0f172a;"
      "font-family:\"Noto Sans CJK SC\",\"PingFang SC\",\"Microsoft YaHei\",sans-serif;"
      "background:linear-gradient(180deg,#f7fbff,#edf3f9)}"
      "main{display:grid;justify-items:center;gap:16px;max-width:420px;padding:30px;border-radius:24px;"
      "background:#fff;box-shadow:0 24px 60px rgba(15,23,42,.1);text-align:center}"
      ".tile{display:grid;place-items:center;width:56px;height:56px;border-radius:18px;background:#fee2e2;"
      "color:#dc2626;font-size:30px;font-weight:800}"
      "h1{margin:0;font-size:1.2rem}"
      "p{margin:0;color:#dc2626;font-size:.92rem;line-height:1.6}"
      "</style></head><body><main><div class=\"tile\" aria-hidden=\"true\">!</div><h1>";
  append_escaped(html, kFailureTitle);
  html += "</h1><p role=\"alert\">";
  append_escaped(html, text);
  html += "</p></main></body></html>";
  return html;
}

}  // namespace qv::shell
