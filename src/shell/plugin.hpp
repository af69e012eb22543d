#pragma once
// Plugins of the shell and the operations they offer to the interface.
//
// An operation is reached from the interface as "plugin:GROUP|OP" through the bridge, which
// checks the capability list first. To add one, put it in a Plugin's `operations` and register
// the plugin with the Builder (src/app/startup.cpp):
//
//   shell::Plugin p{.name = "updater"};
//   p.operations.push_back({"plugin:updater|check", [](shell::PluginCall call) {
//     // Runs on the main thread. Answer at once, or later from any thread:
//     //   call.responder.resolve(json) / call.responder.reject("text")
//     // Long work belongs on runtime::post_blocking(...); keep `call` (it is cheap to copy).
//   }});
//
// Streaming to the calling page: the page passes a channel as an argument (the interface's
// `new Channel(onMessage)` serialises to {"__qvChannel": ID}); the operation takes it with
// `auto ch = call.channel("onEvent")` and calls `ch->send(json)` from any thread, as often as
// it likes, before or after answering. Messages arrive in the order sent and are dropped once
// the page has gone or navigated.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/command.hpp"
#include "config/capabilities.hpp"
#include "shell/app.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace qv::shell {

// One page load of one web view: messages addressed to an older generation are dropped.
struct PageRef {
  std::uint64_t view = 0;
  std::uint64_t generation = 0;
  bool operator==(const PageRef&) const = default;
};

// Who is calling, as the native side determined it (never from what the page says).
struct Caller {
  std::string window_label;   // the window that hosts the calling web view
  std::string webview_label;  // the web view itself
  bool local = false;         // the page is served from the embedded assets
  PageRef page;
};

// Carries messages into pages. The backend implements it; callable from any thread. A message
// for a page that is gone, has navigated or is not one of ours is dropped.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual void deliver_event(PageRef page, std::uint64_t handler, std::string message_json) = 0;
  virtual void deliver_channel(PageRef page, std::uint64_t channel, std::string message_json) = 0;
};

// A callback of the calling page, handed over as an argument.
class Channel {
 public:
  Channel(std::shared_ptr<PageSink> sink, PageRef page, std::uint64_t id)
      : sink_(std::move(sink)), page_(page), id_(id) {}
  void send(const json::Json& message) const;
  std::uint64_t id() const { return id_; }

 private:
  std::shared_ptr<PageSink> sink_;
  PageRef page_;
  std::uint64_t id_;
};

struct PluginCall {
  std::string name;
  json::Json args = json::Json::object();
  Caller caller;
  App* app = nullptr;
  command::Responder responder;
  std::shared_ptr<PageSink> sink;
  const config::CapabilityList* acl = nullptr;  // for operations with a scope of their own

  // The channel passed under `key`; an argument error when there is none.
  Result<Channel> channel(std::string_view key) const;

  // Argument readers. Failures read "invalid args `KEY` for command `OP`: REASON", as the
  // commands' own, with OP the part after '|'.
  Result<std::string> text(std::string_view key) const;
  Result<double> number(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<json::Json> object(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;
};

using Operation = std::function<void(PluginCall call)>;

struct NavigationRequest {
  App* app = nullptr;
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view url;
};

struct Plugin {
  std::string name;
  std::vector<std::pair<std::string, Operation>> operations;
  // Asked before every navigation of every web view; false cancels it.
  std::function<bool(const NavigationRequest&)> on_navigation;
  // Called once the event loop is ready, after the configured windows exist.
  std::function<Status(App&)> setup;
  // Single instance: a later launch of the program hands over to the running one, which gets
  // its arguments and working directory on the main thread.
  std::function<void(App&, std::vector<std::string> args, std::string cwd)> on_second_instance;
  // Opener: links that open a new target (or are clicked with Ctrl or Shift) go to the system
  // browser.
  bool intercept_links = false;
};

}  // namespace qv::shell
