#include "updater/plugin.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <asio/post.hpp>

#include "runtime/runtime.hpp"
#include "config/app_config.hpp"
#include "updater/updater.hpp"

namespace qv::updater {

namespace {

struct State {
  std::atomic<shell::App*> app{nullptr};
  std::unique_ptr<Updater> updater;
};

// Ends the process with exit code 0 through the event loop, so windows and the tray icon go
// away as on quit. Should the loop not get there, the process ends anyway: the program file
// has been replaced and the restart is waiting for this process to end.
void exit_for_update(State* state) {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(15));
    runtime::end_process(0);
  }).detach();
  shell::App* app = state->app.load();
  if (app == nullptr) runtime::end_process(0);
  app->post([app] { app->exit(0); });
}

Settings configured_settings() {
  Settings s = build_settings();
  const config::AppConfig app = config::app_config();
  auto found = app.plugins.find("updater");
  if (found != app.plugins.end() && found->is_object()) {
    const json::Json& section = *found;
    auto endpoints = section.find("endpoints");
    if (endpoints != section.end() && endpoints->is_array() && !endpoints->empty() && (*endpoints)[0].is_string()) {
      s.endpoint = (*endpoints)[0].get<std::string>();
    }
    auto pubkey = section.find("pubkey");
    if (pubkey != section.end() && pubkey->is_string()) s.public_key = pubkey->get<std::string>();
  }
  return s;
}

json::Ordered update_json(const Update& u) {
  json::Ordered j = json::Ordered::object();
  j["id"] = u.id;
  j["version"] = u.version;
  j["current_version"] = u.current_version;
  j["notes"] = json::or_null(u.notes);
  j["date"] = json::or_null(u.date);
  return j;
}

// Progress goes to the calling page's channel as {"event": ..., "data": {...}}.
DownloadObserver channel_observer(shell::Channel channel) {
  return [channel = std::move(channel)](const DownloadEvent& e) {
    json::Json message = json::Json::object();
    switch (e.kind) {
      case DownloadEvent::Kind::Started: {
        json::Json data = json::Json::object();
        if (e.content_length) data["contentLength"] = *e.content_length;
        message = {{"event", "Started"}, {"data", data}};
        break;
      }
      case DownloadEvent::Kind::Progress:
        message = {{"event", "Progress"}, {"data", {{"chunkLength", e.chunk_length}}}};
        break;
      case DownloadEvent::Kind::Finished:
        message = {{"event", "Finished"}};
        break;
    }
    channel.send(message);
  };
}

// The network and disk work runs on the blocking pool; the answer goes back from there.
template <class F>
void on_blocking_pool(shell::PluginCall call, F body) {
  runtime::post_blocking([call = std::move(call), body = std::move(body)]() mutable {
    try {
      body(call);
    } catch (const std::exception& e) {
      call.responder.reject(std::string("更新失败：") + e.what());
    }
  });
}

void check(const std::shared_ptr<State>& state, shell::PluginCall call) {
  on_blocking_pool(std::move(call), [state](shell::PluginCall& c) {
    auto found = state->updater->check();
    if (!found) return c.responder.reject(found.error());
    c.responder.resolve(*found ? update_json(**found) : json::Ordered(nullptr));
  });
}

enum class Step { Download, Install, Both };

void run_step(const std::shared_ptr<State>& state, shell::PluginCall call, Step step) {
  auto id = call.u64("id");
  if (!id) return call.responder.reject(id.error());
  std::optional<shell::Channel> channel;
  if (step != Step::Install) {
    auto ch = call.channel("onEvent");
    if (!ch) return call.responder.reject(ch.error());
    channel = std::move(*ch);
  }
  on_blocking_pool(std::move(call), [state, id = *id, step, channel = std::move(channel)](shell::PluginCall& c) {
    Updater& updater = *state->updater;
    if (step != Step::Install) {
      if (auto s = updater.download(id, channel_observer(*channel)); !s) return c.responder.reject(s.error());
      if (step == Step::Download) return c.responder.resolve(nullptr);
    }
    // On success the process is ending and the page gets no answer.
    if (auto s = updater.install(id); !s) return c.responder.reject(s.error());
  });
}

}  // namespace

shell::Plugin make_plugin() { return make_plugin(configured_settings()); }

shell::Plugin make_plugin(Settings settings) {
  auto state = std::make_shared<State>();
  if (!settings.hand_over) {
    // The state outlives every call that can reach the hand-over: each holds a reference.
    settings.hand_over = platform_hand_over([raw = state.get()] { exit_for_update(raw); }, settings.max_package_bytes);
  }
  state->updater = std::make_unique<Updater>(std::move(settings));

  shell::Plugin p;
  p.name = "updater";
  p.setup = [state](shell::App& app) -> Status {
    state->app.store(&app);
    return {};
  };
  p.operations.push_back({"plugin:updater|check", [state](shell::PluginCall c) { check(state, std::move(c)); }});
  p.operations.push_back(
      {"plugin:updater|download", [state](shell::PluginCall c) { run_step(state, std::move(c), Step::Download); }});
  p.operations.push_back(
      {"plugin:updater|install", [state](shell::PluginCall c) { run_step(state, std::move(c), Step::Install); }});
  p.operations.push_back({"plugin:updater|download_and_install",
                          [state](shell::PluginCall c) { run_step(state, std::move(c), Step::Both); }});
  return p;
}

}  // namespace qv::updater
