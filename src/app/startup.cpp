/*
 * Assembles the application and runs it to the end of the process. Plugins, the tray setup and the
 * command handler go into the builder first; the context is then made on a separate thread, and
 * builder and context yield an application whose event loop supplies the exit code. An error on
 * the way is printed to stderr and ends the process with the start-up failure code.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "app/commands.hpp"
#include "config/app_config.hpp"
#include "config/assets.hpp"
#include "runtime/runtime.hpp"
#include "shell/builder.hpp"
#include "shell/plugins.hpp"
#include "updater/plugin.hpp"
#include "wallet/navigation_guard.hpp"

namespace qv::app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr int kStartupFailure = 101;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  runtime::end_process(kStartupFailure);
}

// The system's own plugin: its only part is the payment view's navigation check.
shell::Plugin payment_navigation_guard_plugin() {
  shell::Plugin p;
  p.name = "payment-navigation-guard";
  // The returned URL is announced whether or not the navigation is allowed; without an application
  // only the announcement is skipped.
  p.on_navigation = [](const shell::NavigationRequest& nav) {
    auto decision = wallet::payment_navigation_guard(nav.webview_label, nav.url);
    if (decision.returned_url && nav.app != nullptr) {
      (void)nav.app->emit(wallet::kPaymentReturnedEvent, json::Json(*decision.returned_url));
    }
    return decision.allow;
  };
  return p;
}

// Shared with the thread by address. The context starts as an error, so an outcome exists before
// the thread writes one.
struct ContextJob {
  config::AssetTable assets;
  Result<config::AppContext> context = err("the thread ended without a context");
};

// An exception leaving a thread's start function would terminate the process, so it is stored as
// an error for create_context to report.
void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = config::build_context(std::move(job->assets));
  } catch (const std::exception& e) {
    job->context = err(e.what());
  } catch (...) {
    job->context = err("unknown failure");
  }
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
config::AppContext create_context(config::AssetTable assets) {
  ContextJob job{std::move(assets)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread{};
  // The pthread calls return their error number, so rc keeps the first failure for strerror; a
  // refused stack size skips the creation.
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "create-context");
  // The join must come before job is read or leaves scope, since the thread writes into this stack
  // frame.
  pthread_join(thread, nullptr);
  if (!job.context) fail("the generated context failed during its creation: " + job.context.error());
  return std::move(job.context).value();
}

}  // namespace

void run() {
  shell::Builder builder;
  builder.plugin(shell::plugins::single_instance(
      [](shell::App& app, std::vector<std::string> args, std::string cwd) { handle_second_instance(app, args, cwd); }));
  builder.setup(setup_tray);
  builder.plugin(payment_navigation_guard_plugin());
  builder.plugin(shell::plugins::opener(/*intercept_links=*/true));
  builder.plugin(shell::plugins::process());
  builder.plugin(updater::make_plugin());
  builder.invoke_handler([](command::CommandRequest request) { return dispatcher().invoke(std::move(request)); });

  config::AppContext context = create_context(config::embedded_assets());

  auto application = std::move(builder).build(std::move(context));
  if (!application) fail("error while building the application: " + application.error());

  auto code = (*application)->run(handle_run_event);
  if (!code) fail("error while running the setup hook: " + code.error());
  int exit_code = *code;
  // The call that ends the process does not return, so the application must be released here for
  // its destructor to run.
  application->reset();
  // Gateway transfers and other detached work may still run on the runtime's threads.
  runtime::end_process(exit_code);
}

}  // namespace qv::app
