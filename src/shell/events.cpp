/*
 * Keeps the pages' subscriptions and delivers events to them as JSON text through the sink. The
 * bridge operations at the end read a call's arguments and pass them on to the bus, whose methods
 * native code can call directly. One mutex guards the list and the id counter, and delivery
 * happens after it is released. The owner has to call the forget methods when a view navigates or
 * goes away, or its subscriptions stay in the list.
 */
#include "shell/events.hpp"

#include <algorithm>

namespace qv::shell {
namespace {

constexpr const char* kBadName = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

}  // namespace

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

// Ids count up from 1 and are not handed out again, so an old id cannot remove a newer
// subscription. Listening twice with the same handler makes two entries, and each gets the event.
Result<std::uint64_t> EventBus::listen(const Caller& caller, std::string_view event, std::uint64_t handler) {
  if (!valid_event_name(event)) return err(kBadName);
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  listeners_.push_back({id, std::string(event), handler, caller.page, caller.window_label, caller.webview_label});
  return id;
}

// Id and name must both match; a pair that is not in the list is ignored without an error.
void EventBus::unlisten(std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == event; });
}

// `current` is the page that stays: its own entries and those of other views are kept, and only
// entries made by other pages of the same view go.
void EventBus::forget_page(PageRef current) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.page.view == current.view && !(l.page == current); });
}

void EventBus::forget_view(std::uint64_t view) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.page.view == view; });
}

// A null label reaches every listener of the event. Otherwise the label may equal the listener's
// web view or its window, so a window's label reaches the subscribed views inside it. Having no
// listener is a success.
Status EventBus::send(std::string_view event, const json::Json& payload, const std::string* label) {
  if (!valid_event_name(event)) return err(kBadName);
  // Copies, so that the sink is called without the lock: a delivery that led back into listen or
  // unlisten would otherwise lock this non-recursive mutex twice. A subscription removed in the
  // meantime can still get this event.
  std::vector<Listener> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_) {
      if (l.event != event) continue;
      if (label && l.webview_label != *label && l.window_label != *label) continue;
      targets.push_back(l);
    }
  }
  for (const auto& l : targets) {
    // Event "tick" with payload 5 for subscription 7 becomes {"event":"tick","id":7,"payload":5}.
    std::string message = "{\"event\":" + json::dump_compact(json::Json(std::string(event))) +
                          ",\"id\":" + std::to_string(l.id) + ",\"payload\":" + json::dump_compact(payload) + "}";
    sink_->deliver_event(l.page, l.handler, std::move(message));
  }
  return {};
}

Status EventBus::emit(std::string_view event, const json::Json& payload) { return send(event, payload, nullptr); }

Status EventBus::emit_to(std::string_view label, std::string_view event, const json::Json& payload) {
  std::string l(label);
  return send(event, payload, &l);
}

void add_event_operations(Bridge& bridge, std::shared_ptr<EventBus> bus) {
  bridge.add_operation("plugin:event|listen", [bus](PluginCall call) {
    auto event = call.text("event");
    if (!event) return call.responder.reject(event.error());
    auto handler = call.u64("handler");
    if (!handler) return call.responder.reject(handler.error());
    auto id = bus->listen(call.caller, *event, *handler);
    if (!id) return call.responder.reject(call.invalid("event", id.error()));
    call.responder.resolve(json::Ordered(*id));
  });
  bridge.add_operation("plugin:event|unlisten", [bus](PluginCall call) {
    auto event = call.text("event");
    if (!event) return call.responder.reject(event.error());
    auto id = call.u64("eventId");
    if (!id) return call.responder.reject(id.error());
    bus->unlisten(*event, *id);
    call.responder.resolve(nullptr);
  });
  bridge.add_operation("plugin:event|emit", [bus](PluginCall call) {
    auto event = call.text("event");
    if (!event) return call.responder.reject(event.error());
    // An absent payload is sent as JSON null, not refused.
    json::Json payload = call.args.is_object() && call.args.contains("payload") ? call.args["payload"] : json::Json();
    auto s = bus->emit(*event, payload);
    if (!s) return call.responder.reject(call.invalid("event", s.error()));
    call.responder.resolve(nullptr);
  });
  bridge.add_operation("plugin:event|emit_to", [bus](PluginCall call) {
    auto event = call.text("event");
    if (!event) return call.responder.reject(event.error());
    std::string label;
    const json::Json target = call.args.is_object() && call.args.contains("target") ? call.args["target"] : json::Json();
    // "main" and {"label":"main"} name the same target; other shapes are refused.
    if (target.is_string()) {
      label = target.get<std::string>();
    } else if (target.is_object() && target.contains("label") && target["label"].is_string()) {
      label = target["label"].get<std::string>();
    } else {
      return call.responder.reject(call.invalid("target", "expected a window or web view label"));
    }
    // The arguments are known to be an object here, since a target was found in them.
    json::Json payload = call.args.contains("payload") ? call.args["payload"] : json::Json();
    auto s = bus->emit_to(label, *event, payload);
    if (!s) return call.responder.reject(call.invalid("event", s.error()));
    call.responder.resolve(nullptr);
  });
}

}  // namespace qv::shell
