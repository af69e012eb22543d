#include <exception>

#include "app/command_table.hpp"
#include "app/runtime.hpp"
#include "tools/backups.hpp"
#include "tools/config_files.hpp"
#include "tools/configure.hpp"
#include "tools/environment.hpp"
#include "tools/install.hpp"

namespace qv::tools {
namespace {

using app::Args;
using app::ArgKind;
using app::CommandResult;
using app::Ordered;

template <class T>
CommandResult answer(Result<T> r) {
  if (!r) return r.take_error();
  return to_json(*r);
}

// The scan never fails the command: a scan that broke down is reported inside the result.
asio::awaitable<CommandResult> environment_status(Args) {
  EnvironmentStatus status;
  try {
    status = co_await rt::run_blocking([] { return detect_environment(); });
  } catch (...) {
    status = failed_environment();
  }
  co_return to_json(status);
}

asio::awaitable<CommandResult> install_ai_tool(Args args) {
  std::string tool = args.text(0);
  Status installed;
  try {
    installed = co_await rt::run_blocking([tool] { return install_tool(tool); });
  } catch (const std::exception& e) {
    co_return err(std::string("安装任务执行失败：") + e.what());
  } catch (...) {
    co_return err("安装任务执行失败：unknown error");
  }
  if (!installed) co_return installed.take_error();
  co_return Ordered(nullptr);
}

CommandResult configure(Args& args, shell::App*) {
  auto tool = args.text(0);
  auto base_url = args.text(1);
  auto key = args.text(2);
  return answer(configure_ai_tool(tool, base_url, key));
}

CommandResult view(Args& args, shell::App*) { return answer(view_tool_config(args.text(0))); }

CommandResult update(Args& args, shell::App*) {
  auto tool = args.text(0);
  return answer(update_tool_config(tool, args.text(1)));
}

CommandResult list_backups(Args& args, shell::App*) { return answer(list_tool_config_backups(args.text(0))); }

CommandResult create_backup(Args& args, shell::App*) { return answer(create_tool_config_backup(args.text(0))); }

CommandResult delete_backup(Args& args, shell::App*) {
  auto tool = args.text(0);
  return answer(delete_tool_config_backup(tool, args.text(1)));
}

CommandResult restore_backup(Args& args, shell::App*) {
  auto tool = args.text(0);
  return answer(restore_tool_config_backup(tool, args.text(1)));
}

}  // namespace

std::vector<app::CommandRow> commands() {
  const app::ArgSpec tool{"tool", ArgKind::Text};
  const app::ArgSpec backup_id{"backupId", ArgKind::Text};
  return {
      {"environment_status", {}, nullptr, environment_status},
      {"install_ai_tool", {tool}, nullptr, install_ai_tool},
      {"configure_ai_tool", {tool, app::kApiBaseUrl, {"apiKey", ArgKind::Text}}, configure, nullptr},
      {"view_tool_config", {tool}, view, nullptr},
      {"update_tool_config", {tool, {"content", ArgKind::Text}}, update, nullptr},
      {"list_tool_config_backups", {tool}, list_backups, nullptr},
      {"create_tool_config_backup", {tool}, create_backup, nullptr},
      {"delete_tool_config_backup", {tool, backup_id}, delete_backup, nullptr},
      {"restore_tool_config_backup", {tool, backup_id}, restore_backup, nullptr},
  };
}

}  // namespace qv::tools
