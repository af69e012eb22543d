#pragma once
// Events between the native side and the interface: pages subscribe with plugin:event|listen,
// native code and pages send with emit (every listener) or emit_to (the windows and web views
// of one label). A subscription lives as long as the page that made it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/plugin.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace qv::shell {

// Event names: ASCII letters and digits, '-', '/', ':' and '_', not empty.
bool valid_event_name(std::string_view name);

class EventBus {
 public:
  explicit EventBus(std::shared_ptr<PageSink> sink) : sink_(std::move(sink)) {}

  // Returns the subscription's id. `handler` names the page's callback.
  Result<std::uint64_t> listen(const Caller& caller, std::string_view event, std::uint64_t handler);
  void unlisten(std::string_view event, std::uint64_t id);
  // Drops every subscription of the view's older pages (it navigated) or of the view (gone).
  void forget_page(PageRef current);
  void forget_view(std::uint64_t view);

  Status emit(std::string_view event, const json::Json& payload);
  Status emit_to(std::string_view label, std::string_view event, const json::Json& payload);

 private:
  struct Listener {
    std::uint64_t id;
    std::string event;
    std::uint64_t handler;
    PageRef page;
    std::string window_label;
    std::string webview_label;
  };
  Status send(std::string_view event, const json::Json& payload, const std::string* label);

  std::shared_ptr<PageSink> sink_;
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

// plugin:event|listen {event, handler} -> id; unlisten {event, eventId}; emit {event, payload};
// emit_to {target, event, payload} (target: a label, or {"label": ...}).
void add_event_operations(Bridge& bridge, std::shared_ptr<EventBus> bus);

}  // namespace qv::shell
