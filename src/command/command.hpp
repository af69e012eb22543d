#pragma once
// A command as the dispatcher sees it: the request and its single answer, the argument kinds
// and the row that names a command, its arguments and its body. Knows no command itself.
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

namespace qv::command {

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

}  // namespace qv::command
