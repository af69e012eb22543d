/*
 * Supplies two command rows. One answers with the build's version; the other passes its flag and
 * the application handle found in the host to the balance window code and returns the resulting
 * state or error.
 */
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

CommandResult app_version(Args&, const command::Host&) { return Ordered(build::kVersion); }

CommandResult toggle_balance_hud(Args& args, const command::Host& host) {
  bool enabled = args.boolean("enabled");
  // The pointer form of any_cast yields null for another held type instead of throwing.
  shell::App* const* app = std::any_cast<shell::App*>(&host);
  if (app == nullptr || *app == nullptr) return err("toggle_balance_hud needs the application window; none is running here.");
  auto shown = qv::app::toggle_balance_hud(**app, enabled);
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
