/*
 * Replays short histories of page loads and process ends against ReloadLimit and checks the answer
 * after each end. The object keeps its count between calls, so the order of load_started and after
 * matters and each case gets a fresh one. The last test checks the page that shows the failure
 * text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/web_process.hpp"

using namespace qv;
using shell::AfterProcessEnd;
using shell::ProcessEnd;
using shell::ReloadLimit;

namespace {

// With no flag set the end counts as an unexpected one, the kind that earns a reload.
constexpr ProcessEnd kCrash{};
constexpr ProcessEnd kWhileLeaving{.leaving_page = true};
constexpr ProcessEnd kByApi{.by_api = true};

}  // namespace

// A view's loads and the ends of its process, in order, and what each end leads to. Time is
// no input: a page whose process ends 21 s after each load (or an hour after) is reloaded as
// often as one that ends at once.
TEST(WebProcessEnd, ReloadsOnePageAtMostThreeTimesThenShowsTheFailure) {
  using A = AfterProcessEnd;
  enum class Ev { Load, Crash, Leaving, ByApi };  // Load: a load begins (ours or a new navigation)
  struct Step {
    Ev ev;
    // An end written without then expects Nothing; for Load the field is not read.
    A then = A::Nothing;  // for the ends
  };
  const Step load{Ev::Load};
  const Step reload{Ev::Crash, A::Reload};
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string_view failure;
  };
  // The limit is not told whose load begins: one that follows a reload belongs to it and keeps the
  // count, one without an end in between starts it anew. In the fourth case two reloads are spent,
  // the second of two loads in a row clears them, and three more are granted before the failure.
  const Case cases[] = {
      {"one end reloads", {load, reload, load}, ""},
      {"a page ending after every load, however long after: three reloads, then the failure, whose own end "
       "brings nothing",
       {load, reload, load, reload, load, reload, load, {Ev::Crash, A::ShowFailure}, load, {Ev::Crash}},
       shell::kEndedTooOften},
      {"ends before the reload even began count as well",
       {load, reload, reload, reload, {Ev::Crash, A::ShowFailure}}, shell::kEndedTooOften},
      {"a new navigation (the page's or the user's) starts the count afresh",
       {load, reload, load, reload, load, load, reload, load, reload, load, reload, load, {Ev::Crash, A::ShowFailure}},
       shell::kEndedTooOften},
      {"after the failure, a navigation elsewhere is reloaded again",
       {load, reload, load, reload, load, reload, load, {Ev::Crash, A::ShowFailure}, load, load, reload}, ""},
      {"the end on the way to another page is not repeated",
       {load, {Ev::Leaving, A::ShowFailure}, load, {Ev::Crash}}, shell::kEndedWhileLeaving},
      {"after reloads, an end while leaving shows the failure at once",
       {load, reload, load, {Ev::Leaving, A::ShowFailure}}, shell::kEndedWhileLeaving},
      {"ended by the program: nothing, and no reload spent",
       {load, {Ev::ByApi}, reload, load, reload, load, reload, load, {Ev::ByApi}, {Ev::Crash, A::ShowFailure}},
       shell::kEndedTooOften},
  };
  for (const auto& c : cases) {
    ReloadLimit limit;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      switch (s.ev) {
        case Ev::Load: limit.load_started(); break;
        case Ev::Crash: EXPECT_EQ(limit.after(kCrash), s.then) << c.what << ", step " << i; break;
        case Ev::Leaving: EXPECT_EQ(limit.after(kWhileLeaving), s.then) << c.what << ", step " << i; break;
        case Ev::ByApi: EXPECT_EQ(limit.after(kByApi), s.then) << c.what << ", step " << i; break;
      }
    }
    // The text is read after the last step, so a case that moves on from the failure expects it
    // empty again.
    EXPECT_EQ(limit.failure(), c.failure) << c.what;
  }
}

TEST(WebProcessEnd, FailurePageShowsItsTextAsText) {
  // The text holds characters that HTML treats specially; each must arrive as an entity, or a
  // message could add elements to the page.
  const std::string page = shell::failure_page("a <b>&\"c\"");
  EXPECT_NE(page.find("<p role=\"alert\">a &lt;b&gt;&amp;&quot;c&quot;</p>"), std::string::npos) << page;
  EXPECT_NE(page.find("<title>页面加载失败</title>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("href"), std::string::npos);
}
