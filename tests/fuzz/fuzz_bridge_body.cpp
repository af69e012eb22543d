// The bridge's two body readers: whatever the quick invoke reader takes, the strict reader takes
// too, with the same command and arguments; and a plain text answer reads back as its value.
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
  return 0;
}
