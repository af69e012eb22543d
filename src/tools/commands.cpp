/*
 * Turns command calls from the app into calls of the tool functions and wraps their results as
 * command results. The table built at the end binds a command name to its argument list and to one
 * of two handler slots. Quick file operations use the first slot and answer directly through a
 * shared helper, while the environment scan and the installation are coroutines in the second
 * slot, which hand their work to a blocking task and await it. The handlers keep no state between
 * calls.
 */
#include <exception>

#include "tools/commands.hpp"
#include "runtime/runtime.hpp"
#include "tools/backups.hpp"
#include "tools/config_files.hpp"
#include "tools/configure.hpp"
#include "tools/environment.hpp"
#include "tools/install.hpp"

namespace qv::tools {
namespace {

using command::Args;
using command::ArgKind;
using command::CommandResult;
using command::Ordered;

// Passes an error on unchanged, otherwise picks the to_json overload for T; a new result type
// needs such an overload before its command can use this.
template <class T>
CommandResult answer(Result<T> r) {
  if (!r) return r.take_error();
  return to_json(*r);
}

// The scan never fails the command: a scan that broke down is reported inside the result.
asio::awaitable<CommandResult> environment_status(Args) {
  // The conversion to JSON sits inside the try as well, so a throw from it also ends in the
  // fallback result.
  co_return co_await runtime::run_blocking([]() -> CommandResult {
    try {
      return to_json(detect_environment());
    } catch (...) {
      return to_json(failed_environment());
    }
  });
}

// Whatever goes wrong inside the blocking task comes back as the task's failure text.
CommandResult install_outcome(const std::string& tool) {
  try {
    auto installed = install_tool(tool);
    if (!installed) return installed.take_error();
    // Success has no data to report, so the answer is JSON null.
    return Ordered(nullptr);
  } catch (const std::exception& e) {
    return err(std::string("安装任务执行失败：") + e.what());
  }
}

asio::awaitable<CommandResult> install_ai_tool(Args args) {
  // Read before the blocking task starts; the lambda then holds its own copy of the identifier and
  // does not refer to this coroutine's locals.
  std::string tool = args.text("tool");
  auto work = [tool] { return install_outcome(tool); };  // named: see run_blocking
  co_return co_await runtime::run_blocking(std::move(work));
}

CommandResult configure(Args& args, const command::Host&) {
  auto tool = args.text("tool");
  auto base_url = args.text("apiBaseUrl");
  auto key = args.text("apiKey");
  return answer(configure_ai_tool(tool, base_url, key));
}

CommandResult view(Args& args, const command::Host&) { return answer(view_tool_config(args.text("tool"))); }

CommandResult update(Args& args, const command::Host&) {
  // Taken in a statement of its own, so the tool is read before the content; as two arguments of
  // one call their order would be unspecified.
  auto tool = args.text("tool");
  return answer(update_tool_config(tool, args.text("content")));
}

CommandResult list_backups(Args& args, const command::Host&) { return answer(list_tool_config_backups(args.text("tool"))); }

CommandResult create_backup(Args& args, const command::Host&) { return answer(create_tool_config_backup(args.text("tool"))); }

CommandResult delete_backup(Args& args, const command::Host&) {
  auto tool = args.text("tool");
  return answer(delete_tool_config_backup(tool, args.text("backupId")));
}

CommandResult restore_backup(Args& args, const command::Host&) {
  auto tool = args.text("tool");
  return answer(restore_tool_config_backup(tool, args.text("backupId")));
}

}  // namespace

// A row fills exactly one handler slot and leaves the other null: environment_status and
// install_ai_tool use the last one, the rest the one before it. Argument names here must match the
// strings the handlers pass to args.text.
std::vector<command::CommandRow> commands() {
  const command::ArgSpec tool{"tool", ArgKind::Text};
  const command::ArgSpec backup_id{"backupId", ArgKind::Text};
  return {
      {"environment_status", {}, nullptr, environment_status},
      {"install_ai_tool", {tool}, nullptr, install_ai_tool},
      {"configure_ai_tool", {tool, command::kApiBaseUrl, {"apiKey", ArgKind::Text}}, configure, nullptr},
      {"view_tool_config", {tool}, view, nullptr},
      {"update_tool_config", {tool, {"content", ArgKind::Text}}, update, nullptr},
      {"list_tool_config_backups", {tool}, list_backups, nullptr},
      {"create_tool_config_backup", {tool}, create_backup, nullptr},
      {"delete_tool_config_backup", {tool, backup_id}, delete_backup, nullptr},
      {"restore_tool_config_backup", {tool, backup_id}, restore_backup, nullptr},
  };
}

}  // namespace qv::tools
