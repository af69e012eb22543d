#pragma once
// Assembling the shell: plugins in registration order, the setup hook and the command handler,
// then building the application from the context and running its event loop.
#include <functional>
#include <memory>
#include <vector>

#include "config/app_config.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/plugin.hpp"

namespace qv::shell {

using RunEventHandler = std::function<void(App&, RunEvent&)>;

class Application {
 public:
  virtual ~Application() = default;
  // Runs the event loop on the main thread: when it is ready, creates the configured windows,
  // calls the setup hook, then passes every event to `on_event` until an exit is requested.
  // Returns the exit code. A failing setup hook ends the loop with an error instead.
  virtual Result<int> run(RunEventHandler on_event) = 0;
};

struct BuilderSettings {
  std::vector<Plugin> plugins;
  std::function<Status(App&)> setup;
  CommandHandler invoke_handler;
};

class Builder {
 public:
  Builder& plugin(Plugin p) {
    settings_.plugins.push_back(std::move(p));
    return *this;
  }
  Builder& setup(std::function<Status(App&)> hook) {
    settings_.setup = std::move(hook);
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler) {
    settings_.invoke_handler = std::move(handler);
    return *this;
  }
  const BuilderSettings& settings() const { return settings_; }

  // Creates the event loop and the shell's built-in facilities and initialises the plugins in
  // registration order. When another instance runs, this one hands over and the process ends
  // here with exit code 0.
  Result<std::unique_ptr<Application>> build(config::AppContext context) &&;

 private:
  BuilderSettings settings_;
};

// The platform backend's half of Builder::build (shell/gtk on Linux).
Result<std::unique_ptr<Application>> build_application(BuilderSettings settings, config::AppContext context);

inline Result<std::unique_ptr<Application>> Builder::build(config::AppContext context) && {
  return build_application(std::move(settings_), std::move(context));
}

}  // namespace qv::shell
