/*
 * Looks up a command by name, decodes its arguments and runs its body, either inside the call or
 * as a coroutine on the runtime. Both paths turn a decoding error, an error result or a standard
 * exception into a rejection through the request's responder. An unknown name is left unanswered,
 * and the caller learns of it from the false result.
 */
#include "command/dispatcher.hpp"

#include <exception>

#include "command/args.hpp"
#include "runtime/runtime.hpp"

namespace qv::command {
namespace {

void answer_result(const Responder& responder, CommandResult result) {
  if (result) {
    responder.resolve(std::move(*result));
  } else {
    responder.reject(std::move(result).error());
  }
}

// Takes the request by value so that the coroutine frame owns it after the spawning call returns.
// The row is only pointed to and must stay alive until the task ends.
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

Dispatcher::Dispatcher(std::vector<CommandRow> rows) : rows_(std::move(rows)) {
  // The index holds views and pointers into the stored rows, so these must not be moved or resized
  // afterwards. If two rows share a name, the first one is kept.
  for (const auto& row : rows_) index_.emplace(row.name, &row);
}

const CommandRow* Dispatcher::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : it->second;
}

bool Dispatcher::invoke(CommandRequest request) const {
  const CommandRow* row = find(request.name);
  if (row == nullptr) return false;
  if (row->sync != nullptr) {
    try {
      auto args = decode_args(*row, request.args);
      if (!args) {
        request.responder.reject(std::move(args).error());
      } else {
        answer_result(request.responder, row->sync(*args, request.host));
      }
    } catch (const std::exception& e) {
      request.responder.reject(e.what());
    }
    return true;
  }
  // A row without a synchronous body must have a task body, as the coroutine calls it unchecked.
  runtime::Runtime::get().spawn(run_task(row, std::move(request)));
  return true;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace qv::command
