/*
 * Takes a request from its name to its answer. The name is looked up in an index over the command
 * table, the payload is decoded into positional values by the row's argument list, and the body
 * runs either inside the call or as a spawned coroutine. Decoding errors and error results become
 * text passed to the request's responder, whose copies share one flag, so the first answer wins.
 * An unknown name leaves the request unanswered.
 */
#include "app/dispatcher.hpp"

#include <exception>
#include <limits>
#include <unordered_map>

#include "app/runtime.hpp"

namespace qv::app {
namespace {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(reason);
}

std::string mismatch(const Json& found, std::string_view expected) {
  return "invalid type: " + json::describe(found) + ", expected " + std::string(expected);
}

// Unsigned values are checked before the cast: 9223372036854775808 is one above the limit and is
// refused as an invalid value. A float such as 1.0 is not an integer here and gets the type
// mismatch text.
Result<std::int64_t> read_i64(const Json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return err("invalid value: integer `" + std::to_string(u) + "`, expected i64");
      }
      return static_cast<std::int64_t>(u);
    }
    return v.get<std::int64_t>();
  }
  return err(mismatch(v, "i64"));
}

Result<Args::Value> read_value(const ArgSpec& spec, const Json& v) {
  switch (spec.kind) {
    case ArgKind::Text:
    case ArgKind::OptText:
      if (v.is_string()) return Args::Value(v.get<std::string>());
      return err(mismatch(v, "a string"));
    case ArgKind::I64:
    case ArgKind::OptI64: {
      auto i = read_i64(v);
      if (!i) return i.take_error();
      return Args::Value(*i);
    }
    case ArgKind::Number:
      if (v.is_number()) return Args::Value(v.get<double>());
      return err(mismatch(v, "f64"));
    case ArgKind::Boolean:
      if (v.is_boolean()) return Args::Value(v.get<bool>());
      return err(mismatch(v, "a boolean"));
    case ArgKind::Record: {
      auto r = spec.record(v);
      if (!r) return r.take_error();
      return Args::Value(std::move(*r));
    }
  }
  return err("unsupported argument kind");
}

void answer_result(const Responder& responder, CommandResult result) {
  if (result) {
    responder.resolve(std::move(*result));
  } else {
    responder.reject(std::move(result).error());
  }
}

// The coroutine owns the request by value, while row points into the static table and outlives it.
// Exceptions are turned into rejections here, because spawn would swallow them and leave the
// caller without an answer.
asio::awaitable<void> run_task(const CommandRow* row, CommandRequest request) {
  Responder responder = request.responder;
  try {
    auto args = decode_args(*row, request.args);
    if (!args) {
      responder.reject(std::move(args).error());
      co_return;
    }
    answer_result(responder, co_await row->task(std::move(*args)));
  } catch (const std::exception& e) {
    responder.reject(e.what());
  } catch (...) {
    responder.reject("unexpected failure");
  }
}

}  // namespace

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::answer(Answer a) const {
  // The exchange lets one of several racing callers through to the sink; a default-made responder
  // has no state and drops the answer.
  if (!state_ || state_->done.exchange(true)) return;
  if (state_->sink) state_->sink(std::move(a));
}
void Responder::resolve(Ordered value) const { answer(Answer{true, std::move(value)}); }
void Responder::reject(std::string text) const { answer(Answer{false, Ordered(std::move(text))}); }

// Moves the string out, so a position should be read once; a monostate slot gives nullopt.
std::optional<std::string> Args::opt_text(std::size_t i) {
  auto& v = values_.at(i);
  if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
  return std::nullopt;
}

std::optional<std::int64_t> Args::opt_i64(std::size_t i) const {
  const auto& v = values_.at(i);
  if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
  return std::nullopt;
}

// Fills one slot per listed argument, so positions match the row. A row without arguments accepts
// a bytes payload too, since the check sits inside the loop.
Result<Args> decode_args(const CommandRow& row, const Payload& payload) {
  std::vector<Args::Value> values;
  values.reserve(row.args.size());
  for (const ArgSpec& spec : row.args) {
    if (std::holds_alternative<Bytes>(payload)) {
      return err(invalid_args(spec.key, row.name,
                              "command " + std::string(row.name) + " expected a value for key " +
                                  std::string(spec.key) + " but the IPC call used a bytes payload"));
    }
    const Json& obj = std::get<Json>(payload);
    const bool optional = spec.kind == ArgKind::OptText || spec.kind == ArgKind::OptI64;
    // A payload that is not an object counts as having no keys. Null stands for absent only in
    // optional arguments; for a required one it goes on to read_value.
    auto it = obj.is_object() ? obj.find(std::string(spec.key)) : obj.end();
    if (it == obj.end() || (optional && it->is_null())) {
      if (optional) {
        values.emplace_back(std::monostate{});
        continue;
      }
      return err(invalid_args(spec.key, row.name,
                              "command " + std::string(row.name) + " missing required key " + std::string(spec.key)));
    }
    auto v = read_value(spec, *it);
    if (!v) return err(invalid_args(spec.key, row.name, v.error()));
    values.push_back(std::move(*v));
  }
  return Args(std::move(values));
}

const CommandRow* find_command(std::string_view name) {
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandRow*> m;
    // With a duplicate name, emplace keeps the earlier row.
    for (const auto& row : command_table()) m.emplace(row.name, &row);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

bool invoke_dispatcher(CommandRequest request) {
  const CommandRow* row = find_command(request.name);
  if (row == nullptr) return false;
  if (row->sync != nullptr) {
    try {
      auto args = decode_args(*row, request.args);
      if (!args) {
        request.responder.reject(std::move(args).error());
      } else {
        answer_result(request.responder, row->sync(*args, request.app));
      }
    } catch (const std::exception& e) {
      request.responder.reject(e.what());
    }
    return true;
  }
  // A row with a null sync must have a task, as run_task calls it unchecked.
  rt::Runtime::get().spawn(run_task(row, std::move(request)));
  return true;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace qv::app
