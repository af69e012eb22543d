#pragma once
// A command as the dispatcher sees it: the request and its single answer, the argument kinds
// and the row that names a command, its arguments and its body. Knows no command itself.
//
//   {"update_api_token_name", {kSession, {"tokenId", ArgKind::Text}, {"name", ArgKind::Text}},
//    nullptr, update_api_token_name}
//   // in the body: args.session(), args.text("tokenId"), args.text("name")
#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "command/session.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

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

// What the calling side hands a synchronous command besides its arguments: its own handle (the
// shell passes the application of the calling web view), opaque here and read only by the
// command that knows its type. Empty where no window runs (tests, the command-line programs).
using Host = std::any;

struct CommandRequest {
  std::string name;
  Payload args = Json::object();
  Host host;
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

// The session's arguments, decoded in this order where a row lists kSession.
inline constexpr ArgSpec kApiBaseUrl{"apiBaseUrl", ArgKind::Text};
inline constexpr ArgSpec kToken{"token", ArgKind::Text};
inline constexpr ArgSpec kUserId{"userId", ArgKind::I64};

// Stands for the session's three arguments in a row's list.
struct SessionArgs {};
inline constexpr SessionArgs kSession{};

// A row's arguments in decoding order, kSession spelled out as its three.
class ArgList {
 public:
  // One entry of a row's list: an argument, or kSession.
  struct Entry {
    Entry(std::string_view key, ArgKind kind, RecordReader record = nullptr) : spec{key, kind, record} {}
    Entry(const ArgSpec& s) : spec(s) {}
    Entry(SessionArgs) : session(true) {}
    ArgSpec spec{};
    bool session = false;
  };

  ArgList() = default;
  ArgList(std::initializer_list<Entry> entries);

  std::vector<ArgSpec>::const_iterator begin() const { return specs_.begin(); }
  std::vector<ArgSpec>::const_iterator end() const { return specs_.end(); }
  std::size_t size() const { return specs_.size(); }

 private:
  std::vector<ArgSpec> specs_;
};

// Decoded arguments, read by the keys of the row's list. Values are moved out, not copied. A
// key the row does not list, or a reader of another kind, throws: the dispatcher turns that
// into the call's error.
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, std::int64_t, double, bool, std::any>;
  using Entry = std::pair<std::string_view, Value>;
  explicit Args(std::vector<Entry> values) : values_(std::move(values)) {}

  std::string text(std::string_view key) { return std::move(std::get<std::string>(at(key))); }
  std::int64_t i64(std::string_view key) const { return std::get<std::int64_t>(at(key)); }
  double number(std::string_view key) const { return std::get<double>(at(key)); }
  bool boolean(std::string_view key) const { return std::get<bool>(at(key)); }
  std::optional<std::string> opt_text(std::string_view key);
  std::optional<std::int64_t> opt_i64(std::string_view key) const;
  template <class T>
  T record(std::string_view key) {
    return std::any_cast<T>(std::move(std::get<std::any>(at(key))));
  }
  // The three arguments of kSession.
  Session session();

 private:
  Value& at(std::string_view key);
  const Value& at(std::string_view key) const;

  std::vector<Entry> values_;
};

using CommandResult = Result<Ordered>;
using SyncBody = CommandResult (*)(Args& args, const Host& host);
using TaskBody = asio::awaitable<CommandResult> (*)(Args args);

struct CommandRow {
  std::string_view name;
  ArgList args;
  SyncBody sync = nullptr;  // runs inside the dispatcher's call
  TaskBody task = nullptr;  // runs as a detached task on the runtime
};

}  // namespace qv::command
