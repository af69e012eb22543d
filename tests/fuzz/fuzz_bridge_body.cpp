// The bridge's two body readers: whatever the quick invoke reader takes, the strict reader takes
// too, with the same command and arguments; and a plain text answer reads back as its value.
// The decision on a request from our own page reads its body the same way: an invoke runs
// exactly when the strict reader finds a command name.
#include <variant>

#include "fuzz_support.hpp"
#include "shell/bridge.hpp"
#include "support/json.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  auto strict = shell::parse_bridge_body(text);
  if (auto quick = shell::read_plain_invoke(text)) {
    fuzz::require(strict.has_value() && strict->is_object(), "the quick reader took a body the strict one refuses");
    auto cmd = strict->find("cmd");
    fuzz::require(cmd != strict->end() && cmd->is_string() && cmd->get<std::string>() == quick->cmd,
                  "the two readers name different commands");
    auto args = strict->find("args");
    fuzz::require(args != strict->end() && *args == quick->args, "the two readers give different arguments");
  }
  if (auto value = json::parse_json(text); value.ok()) {
    fuzz::require(shell::answer_json(json::Ordered(*value)) == json::dump_compact(json::Ordered(*value)),
                  "an answer is written differently from the JSON writer");
  }

  shell::BridgeRequest facts;
  facts.method = "POST";
  facts.bridge_header = "1";
  facts.caller = shell::BridgeCallerView{"main", "main", {1, 1}, true};
  facts.read_body = [text]() -> Result<std::string_view> { return text; };
  facts.endpoint = "invoke";
  auto outcome = shell::decide_bridge_request(facts);
  const auto* call = std::get_if<shell::BridgeInvoke>(&outcome);
  const json::Json* named = nullptr;
  if (strict && strict->is_object()) {
    if (auto cmd = strict->find("cmd"); cmd != strict->end() && cmd->is_string()) named = &*cmd;
  }
  fuzz::require((call != nullptr) == (named != nullptr), "the decision and the strict reader disagree on a call");
  if (call) {
    fuzz::require(call->cmd == named->get<std::string>(), "the decision names another command");
    json::Json args = json::Json::object();  // absent or null arguments read as none
    if (auto a = strict->find("args"); a != strict->end() && !a->is_null()) args = *a;
    fuzz::require(call->args == args, "the decision gives other arguments");
  }
  facts.endpoint = "protect";
  outcome = shell::decide_bridge_request(facts);
  fuzz::require(!std::holds_alternative<shell::BridgeInvoke>(outcome), "a protection request became a call");
  return 0;
}
