/*
 * Puts a real bridge between a test and a dispatcher that notes names: `call` hands over a command
 * with a caller made by `local` or `remote` and returns the answer given to its responder. Names
 * that get past the bridge pile up in `dispatched`, so a test can tell a command the bridge
 * stopped from one it let through. `call` does not wait, so the answer has to come before `handle`
 * returns.
 */
#pragma once
// A bridge over the built-in capability list with a fake application, for the shell's tests:
// commands are recorded and only app_version answers.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/capabilities.hpp"
#include "shell/bridge.hpp"
#include "shell_fakes.hpp"

namespace qv::test {

inline config::CapabilityList builtin_acl() {
  auto list = config::resolve_capabilities(config::builtin_permission_manifests(), config::builtin_capabilities());
  EXPECT_TRUE(list) << list.error();
  return std::move(*list);
}

inline shell::Caller local(const char* window, const char* webview, std::uint64_t view = 1) {
  return shell::Caller{window, webview, true, {view, 1}};
}
inline shell::Caller remote(const char* window, const char* webview) { return shell::Caller{window, webview, false, {9, 1}}; }

struct BridgeFixture {
  // `sink` has to stay above `bridge`: members are initialised in this order and the bridge's
  // initialiser uses it.
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::vector<std::string> dispatched;
  shell::Bridge bridge{builtin_acl(),
                       [this](command::CommandRequest r) {
                         dispatched.push_back(r.name);
                         if (r.name != "app_version") return false;
                         r.responder.resolve(command::Ordered("0.1.0"));
                         return true;
                       },
                       sink};
  FakeApp app;

  command::Answer call(const std::string& name, json::Json args, shell::Caller caller) {
    std::optional<command::Answer> answer;
    int answers = 0;
    // The responder refers to locals of this call, so it must not be used once `handle` has
    // returned.
    bridge.handle(name, std::move(args), std::move(caller), &app, command::Responder([&](command::Answer a) {
                    ++answers;
                    answer = std::move(a);
                  }));
    EXPECT_EQ(answers, 1) << name;
    return answer.value_or(command::Answer{false, command::Ordered("<no answer>")});
  }
};

inline std::string text_of(const command::Answer& a) { return a.value.is_string() ? a.value.get<std::string>() : a.value.dump(); }

}  // namespace qv::test
