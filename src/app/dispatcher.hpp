#pragma once
// The command dispatcher: one request per interface call, matched by exact name against the
// command table, its arguments decoded by the row's argument list, and answered exactly once.
#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "support/json.hpp"
#include "support/result.hpp"

namespace qv::shell {
class App;  // the application handle of the calling web view (shell layer)
}

namespace qv::app {

using json::Json;
using json::Ordered;

struct Answer {
  bool ok = false;
  Ordered value;  // the result, or a JSON string holding the error text
};

// Accepts one answer; later ones are dropped. Callable from any thread.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;
  Responder() = default;
  explicit Responder(Sink sink);

  void resolve(Ordered value) const;
  void reject(std::string text) const;
  void answer(Answer a) const;

 private:
  struct State {
    std::atomic<bool> done{false};
    Sink sink;
  };
  std::shared_ptr<State> state_;
};

// A raw byte body in place of the arguments object.
struct Bytes {
  std::vector<std::uint8_t> data;
};
using Payload = std::variant<Json, Bytes>;

struct CommandRequest {
  std::string name;
  Payload args = Json::object();
  shell::App* app = nullptr;
  Responder responder;
};

enum class ArgKind { Text, I64, Number, Boolean, OptText, OptI64, Record };

// Reads a record argument from its parsed JSON value; the error is the reader's description.
using RecordReader = Result<std::any> (*)(const Json& value);

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  RecordReader record = nullptr;
};

// Decoded arguments, by position in the row's argument list. Values are moved out, not copied.
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, std::int64_t, double, bool, std::any>;
  explicit Args(std::vector<Value> values) : values_(std::move(values)) {}

  std::string text(std::size_t i) { return std::move(std::get<std::string>(values_.at(i))); }
  std::int64_t i64(std::size_t i) const { return std::get<std::int64_t>(values_.at(i)); }
  double number(std::size_t i) const { return std::get<double>(values_.at(i)); }
  bool boolean(std::size_t i) const { return std::get<bool>(values_.at(i)); }
  std::optional<std::string> opt_text(std::size_t i);
  std::optional<std::int64_t> opt_i64(std::size_t i) const;
  template <class T>
  T record(std::size_t i) {
    return std::any_cast<T>(std::move(std::get<std::any>(values_.at(i))));
  }

 private:
  std::vector<Value> values_;
};

using CommandResult = Result<Ordered>;
using SyncBody = CommandResult (*)(Args& args, shell::App* app);
using TaskBody = asio::awaitable<CommandResult> (*)(Args args);

struct CommandRow {
  std::string_view name;
  std::vector<ArgSpec> args;
  SyncBody sync = nullptr;  // runs inside the dispatcher's call
  TaskBody task = nullptr;  // runs as a detached task on the runtime
};

// The session triple that every gateway command reads first.
inline const ArgSpec kApiBaseUrl{"apiBaseUrl", ArgKind::Text};
inline const ArgSpec kToken{"token", ArgKind::Text};
inline const ArgSpec kUserId{"userId", ArgKind::I64};

// Decodes the row's arguments in order; the first failure is the whole answer.
Result<Args> decode_args(const CommandRow& row, const Payload& payload);

// The command table: every command whose body exists.
const std::vector<CommandRow>& command_table();
const CommandRow* find_command(std::string_view name);

// True when the name is a command; the request is then answered (now, or by its task).
// False when it is not: the request is released unanswered and the caller answers it with
// not_found_text().
bool invoke_dispatcher(CommandRequest request);

std::string not_found_text(std::string_view name);

}  // namespace qv::app
