// Gateway answers far larger than any real one: whatever their shape, the command driver ends
// quickly with the size text and stays within a small memory budget. POSIX only: the peak memory
// and processor time of the driver process are read with /usr/bin/time. Processor time, not the
// clock: on a loaded machine the clock mostly measures the fake gateway and the scheduler.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "fake_gateway.hpp"
#include "test_support.hpp"

using qv::json::Json;
using qv::test::FakeGateway;
using qv::test::Reply;

namespace {

const std::string kTooLarge = "读取 Quenvara 响应失败：响应过大（超过 8 MiB）";
const std::string kTooManyValues = "读取 Quenvara 响应失败：响应过大（超过 200000 个 JSON 值）";
constexpr long kBudgetKib = 200 * 1024;

std::string session_args(const FakeGateway& g) {
  return qv::json::dump_compact(Json{{"apiBaseUrl", g.url()}, {"token", "tok"}, {"userId", 1}});
}

struct Measured {
  qv::test::ProcessResult result;
  long peak_kib = 0;
  double cpu_ms = 0;
};

// The command driver under GNU time: a child of this (large) test process would report the
// parent's memory as its own peak, a child of time does not.
Measured invoke_measured(const std::string& command, const std::string& args) {
  qv::test::TempDir dir;
  const auto figures = dir.path() / "peak";
  Measured m;
  m.result =
      qv::test::run_process({"/usr/bin/time", "-f", "%M %U %S", "-o", figures.string(), QV_INVOKE_PATH, command, args});
  if (!m.result.out.empty() && m.result.out.back() == '\n') m.result.out.pop_back();
  // The figure is the last line; a failing command adds a line about its status before it.
  std::string text = qv::test::read_text(figures);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::istringstream last(text.substr(text.find_last_of('\n') + 1));
  double user_s = 0, system_s = 0;
  last >> m.peak_kib >> user_s >> system_s;
  m.cpu_ms = (user_s + system_s) * 1000;
  return m;
}

std::string zeros(std::size_t count) {
  std::string s;
  s.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) s += i == 0 ? "0" : ",0";
  return s;
}

}  // namespace

TEST(AnswerLimits, HugeAnswersOfEveryShapeFailWithTheSizeTextWithinTheMemoryBudget) {
  constexpr std::size_t k50MiB = std::size_t{50} << 20;
  const std::string head = R"({"success":true,"message":"","data":)";
  struct Shape {
    const char* name;
    Reply reply;
  } shapes[] = {
      {"array of zeros", Reply::json(head + "[" + zeros((k50MiB - head.size()) / 2) + "]}")},
      {"one long string", Reply::json(head + "\"" + std::string(k50MiB - head.size(), 'a') + "\"}")},
      {"not JSON", Reply::json(std::string(k50MiB, 'x'))},
  };
  shapes[2].reply.content_type = "text/plain";
  for (const auto& shape : shapes) {
    for (const char* command : {"validate_auth_token", "list_api_tokens"}) {
      FakeGateway g;
      g.always("/api/user/self", shape.reply);
      g.always("/api/token/", shape.reply);
      g.always("/api/token/search", shape.reply);
      auto m = invoke_measured(command, session_args(g));
      std::cout << "[figures] " << command << ", " << shape.name << ": " << m.peak_kib / 1024 << " MiB peak, "
                << m.cpu_ms << " ms of processor time\n";
      EXPECT_EQ(m.result.exit_code, 1) << command << ", " << shape.name;
      EXPECT_EQ(m.result.out, kTooLarge) << command << ", " << shape.name;
      EXPECT_LT(m.peak_kib, kBudgetKib) << command << ", " << shape.name;
      // About a tenth of a second here; the limit leaves room for a loaded machine.
      EXPECT_LT(m.cpu_ms, 1000.0) << command << ", " << shape.name;
    }
  }
}

TEST(AnswerLimits, ValuesAreCountedBeforeParsingAndRealSizesStillPass) {
  FakeGateway g;
  // Small in bytes, but every value would cost a parsed node.
  g.always("/api/user/self", Reply::ok("[" + zeros(300000) + "]"));
  auto m = invoke_measured("validate_auth_token", session_args(g));
  EXPECT_EQ(m.result.exit_code, 1);
  EXPECT_EQ(m.result.out, kTooManyValues);
  EXPECT_LT(m.peak_kib, kBudgetKib);

  // A record with a long list well within the limit is still read.
  g.reset();
  g.always("/api/user/self", Reply::ok(R"({"id":9,"username":"alice","extra":[)" + zeros(150000) + "]}"));
  auto r = qv::test::invoke("validate_auth_token", session_args(g));
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find(R"("username":"alice")"), std::string::npos) << r.out;
}
#endif
