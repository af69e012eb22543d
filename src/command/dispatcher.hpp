#pragma once
// The command dispatcher: one request per interface call, matched by exact name against the
// rows it was given, its arguments decoded by the row's argument list, and answered exactly
// once. Rows with a task body run on the runtime; the dispatcher must outlive them.
//
//   command::Dispatcher d(rows);           // rows: the commands of every feature
//   if (!d.invoke(std::move(request))) request.responder.reject(command::not_found_text(name));
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "command/command.hpp"

namespace qv::command {

class Dispatcher {
 public:
  explicit Dispatcher(std::vector<CommandRow> rows);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  const std::vector<CommandRow>& rows() const { return rows_; }
  const CommandRow* find(std::string_view name) const;

  // True when the name is a command; the request is then answered (now, or by its task).
  // False when it is not: the request is released unanswered and the caller answers it with
  // not_found_text().
  bool invoke(CommandRequest request) const;

 private:
  std::vector<CommandRow> rows_;
  std::unordered_map<std::string_view, const CommandRow*> index_;
};

std::string not_found_text(std::string_view name);

}  // namespace qv::command
