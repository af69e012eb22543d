#pragma once
// What a web view does when the process that runs its page ends: show the page again, a few
// times at most, or stop and show a failure page. A page that kills its process on every load
// (or an address that the web view ends the process for, such as a redirect to a local file)
// would otherwise restart a process for as long as the view lives, however far apart the ends.
//
//   ReloadLimit limit;                                  // one per web view
//   limit.load_started();                               // on every load that begins
//   switch (limit.after({.by_api = false, .leaving_page = true})) {
//     case AfterProcessEnd::Reload: ...                 // reload the page
//     case AfterProcessEnd::ShowFailure: ...            // load failure_page(text) instead
//     case AfterProcessEnd::Nothing: break;
//   }
#include <cstddef>
#include <string>
#include <string_view>

namespace qv::shell {

struct ProcessEnd {
  bool by_api = false;        // the program ended it on purpose
  bool leaving_page = false;  // the view was on its way from a page it had shown to another one
};

enum class AfterProcessEnd { Nothing, Reload, ShowFailure };

// The texts of the failure page.
inline constexpr std::string_view kFailureTitle = "页面加载失败";
inline constexpr std::string_view kEndedWhileLeaving = "页面跳转时意外中止，已停止载入。";
inline constexpr std::string_view kEndedTooOften = "页面多次意外中止，已停止重新载入。";

class ReloadLimit {
 public:
  // At most this many automatic reloads of one page, however far apart; the next end shows the
  // failure instead.
  static constexpr std::size_t kMaxReloads = 3;

  // Ended on purpose: nothing. Ended while heading elsewhere: that navigation is what ended it,
  // and a reload would repeat the page that started it, so show the failure. Otherwise reload
  // within the limit. Once the failure was shown the view stays as it is until a new navigation.
  AfterProcessEnd after(const ProcessEnd& end);

  // A load began. The one that after() asked for (the reload or the failure page) is part of the
  // same page; any other is a new navigation, by the user or the page, and starts afresh.
  void load_started();

  // The text of the failure that after() chose last (empty before, and after a new navigation).
  std::string_view failure() const { return failure_; }

 private:
  std::size_t reloads_ = 0;   // automatic reloads of the current page
  bool own_load_ = false;     // after() asked for a load that has not begun yet
  std::string_view failure_;
};

// The failure page's HTML: a title and the text, in the page's own small style; it runs no
// script and links nowhere.
std::string failure_page(std::string_view text);

}  // namespace qv::shell
