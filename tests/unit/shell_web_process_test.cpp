#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/web_process.hpp"

using namespace qv;
using namespace std::chrono_literals;
using shell::AfterProcessEnd;
using shell::ProcessEnd;
using shell::ReloadLimit;

namespace {

constexpr ProcessEnd kCrash{};
constexpr ProcessEnd kWhileLeaving{.leaving_page = true};
constexpr ProcessEnd kByApi{.by_api = true};

}  // namespace

// Ends of a view's process at given seconds after start, and what each one leads to.
TEST(WebProcessEnd, ReloadsWithinTheLimitThenShowsTheFailure) {
  using A = AfterProcessEnd;
  struct Step {
    double at;  // seconds
    ProcessEnd end;
    A then;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string_view failure;
  };
  const Case cases[] = {
      {"one crash reloads", {{0, kCrash, A::Reload}}, ""},
      {"a crash loop stops at the fourth end",
       {{0, kCrash, A::Reload}, {0.3, kCrash, A::Reload}, {0.6, kCrash, A::Reload}, {0.9, kCrash, A::ShowFailure},
        {1.2, kCrash, A::Nothing}},
       shell::kEndedTooOften},
      {"crashes spread wider than the window keep reloading",
       {{0, kCrash, A::Reload}, {30, kCrash, A::Reload}, {50, kCrash, A::Reload}, {61, kCrash, A::Reload},
        {95, kCrash, A::Reload}, {112, kCrash, A::Reload}, {121, kCrash, A::Reload}},
       ""},
      {"the window slides: three within it after a quiet spell",
       {{0, kCrash, A::Reload}, {70, kCrash, A::Reload}, {71, kCrash, A::Reload}, {72, kCrash, A::Reload},
        {73, kCrash, A::ShowFailure}},
       shell::kEndedTooOften},
      {"the end on the way to another page is not repeated",
       {{0, kWhileLeaving, A::ShowFailure}, {0.2, kCrash, A::Nothing}}, shell::kEndedWhileLeaving},
      {"after reloads, an end while leaving shows the failure at once",
       {{0, kCrash, A::Reload}, {5, kWhileLeaving, A::ShowFailure}}, shell::kEndedWhileLeaving},
      {"ended by the program: nothing, and no reload spent",
       {{0, kByApi, A::Nothing}, {0.1, kCrash, A::Reload}, {0.2, kCrash, A::Reload}, {0.3, kCrash, A::Reload},
        {0.4, kByApi, A::Nothing}, {0.5, kCrash, A::ShowFailure}},
       shell::kEndedTooOften},
  };
  for (const auto& c : cases) {
    ReloadLimit limit;
    const auto start = ReloadLimit::Clock::time_point{} + 1000s;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const auto now =
          start + std::chrono::duration_cast<ReloadLimit::Clock::duration>(std::chrono::duration<double>(s.at));
      EXPECT_EQ(limit.after(s.end, now), s.then) << c.what << ", step " << i;
    }
    EXPECT_EQ(limit.failure(), c.failure) << c.what;
  }
}

TEST(WebProcessEnd, FailurePageShowsItsTextAsText) {
  const std::string page = shell::failure_page("a <b>&\"c\"");
  EXPECT_NE(page.find("<p role=\"alert\">a &lt;b&gt;&amp;&quot;c&quot;</p>"), std::string::npos) << page;
  EXPECT_NE(page.find("<title>页面加载失败</title>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("href"), std::string::npos);
}
