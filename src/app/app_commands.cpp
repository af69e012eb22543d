#include "app/balance_hud.hpp"
#include "app/commands.hpp"
#include "build_settings.hpp"
#include "shell/app.hpp"

namespace qv::app {
namespace {

using command::ArgKind;
using command::Args;
using command::CommandResult;
using command::Ordered;

CommandResult app_version(Args&, shell::App*) { return Ordered(build::kVersion); }

CommandResult toggle_balance_hud(Args& args, shell::App* app) {
  bool enabled = args.boolean("enabled");
  if (app == nullptr) return err("toggle_balance_hud needs the application window; none is running here.");
  auto shown = qv::app::toggle_balance_hud(*app, enabled);
  if (!shown) return shown.take_error();
  return Ordered(*shown);
}

}  // namespace

std::vector<command::CommandRow> commands() {
  return {
      {"app_version", {}, app_version, nullptr},
      {"toggle_balance_hud", {{"enabled", ArgKind::Boolean}}, toggle_balance_hud, nullptr},
  };
}

}  // namespace qv::app
