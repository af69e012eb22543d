#pragma once
// The bridge between the interface and the native side. Every call of a page arrives here on
// the main thread as one request and gets exactly one answer:
//   - "plugin:GROUP|OP": checked against the capability list ("Command {} not allowed by ACL"),
//     then handed to the plugin operation registered under that name ("Command {} not found"
//     when none is);
//   - anything else: refused for pages that are not ours, else handed to the command handler
//     (invoke_dispatcher); a name it does not know is answered "Command {} not found".
// Whether the caller is one of our pages is decided from the request's facts, never from
// anything the page says: decide_bridge_request below holds those rules for every backend.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "command/command.hpp"
#include "config/capabilities.hpp"
#include "shell/plugin.hpp"

namespace qv::shell {

class TextProtector;

using CommandHandler = std::function<bool(command::CommandRequest)>;

// The body of a bridge call ({"cmd": ..., "args": ...}), parsed once with the strict reader's
// rules: no byte-order mark, no nesting beyond json::kMaxDepth, nothing after the value, valid
// UTF-8 and escapes; a repeated member keeps its last value. Nothing when any of it fails.
std::optional<json::Json> parse_bridge_body(std::string_view body);

// An invoke body as the interface's bridge client writes it, {"cmd":"NAME","args":ARGS} with a
// name that needs no escapes, read without building the outer object: the command and the
// arguments are what parse_bridge_body gives for the same body. Nothing for any other shape
// (the caller then reads the body with parse_bridge_body).
struct InvokeBody {
  std::string cmd;
  json::Json args;
};
std::optional<InvokeBody> read_plain_invoke(std::string_view body);

// The JSON text of an answer's value, as json::dump_compact writes it.
std::string answer_json(const json::Ordered& value);

// --- One request to the bridge, from the backend's scheme handler to its answer ---
//
// The backend reads a request for kBridgePrefix + ENDPOINT on our scheme, hands its facts over
// and carries out the outcome; it decides nothing itself:
//
//   BridgeRequest facts;
//   facts.endpoint = path.substr(kBridgePrefix.size());  // "invoke", "protect", ...
//   facts.method = method;
//   facts.bridge_header = header(kBridgeHeader);          // nothing when not sent
//   facts.origin = header("Origin");
//   facts.caller = BridgeCallerView{window_label, webview_label, page, shows_our_page};
//   facts.read_body = [&]() -> Result<std::string_view> { return read_into(buffer); };
//   BridgeOutcome outcome = decide_bridge_request(facts);
//
// BridgeRefusal is written as an HTTP answer of its own; every other outcome is answered
// {"ok":BOOL,"value":VALUE}: BridgeFailure at once, BridgeInvoke through Bridge::handle and
// BridgeProtect through run_protection, whose responders may answer later from any thread.

inline constexpr std::string_view kBridgePrefix = "/__bridge/";
// The header our pages' bridge client sends (value "1"), and the largest body read.
inline constexpr std::string_view kBridgeHeader = "X-Qv-Bridge";
inline constexpr std::size_t kMaxBridgeBody = 32 * 1024 * 1024;

// The web view that sent a request, as the backend knows it.
struct BridgeCallerView {
  std::string_view window_label;
  std::string_view webview_label;
  PageRef page;
  bool shows_local_page = false;  // the page on show is served from the embedded assets
};

// The facts of one bridge request; the views live until decide_bridge_request returns.
struct BridgeRequest {
  std::string_view endpoint;                      // the path after kBridgePrefix
  std::string_view method;                        // empty when the request names none
  std::optional<std::string_view> bridge_header;  // the value of kBridgeHeader, when sent
  std::optional<std::string_view> origin;         // the browser-set Origin, when sent
  std::optional<BridgeCallerView> caller;         // nothing when no web view of ours sent it
  // Reads the body; called only for a request that gets past the header checks. It may stop
  // once it holds more than kMaxBridgeBody bytes (such a body is refused). Its bytes stay the
  // reader's until decide_bridge_request returns. No reader reads as an empty body.
  std::function<Result<std::string_view>()> read_body;
};

// An HTTP answer with a status of its own (the texts are constants).
struct BridgeRefusal {
  unsigned status = 0;
  std::string_view content_type;
  std::string_view body;
};
// A bridge answer {"ok":false,"value":TEXT}, given at once.
struct BridgeFailure {
  std::string text;
};
// A call for Bridge::handle.
struct BridgeInvoke {
  std::string cmd;
  json::Json args;
  Caller caller;
};
// A request of the token protection, for run_protection.
struct BridgeProtect {
  bool seal = false;  // protect; else unprotect
  std::string text;
};
using BridgeOutcome = std::variant<BridgeRefusal, BridgeFailure, BridgeInvoke, BridgeProtect>;

BridgeOutcome decide_bridge_request(const BridgeRequest& request);

// Answers a protection request from the blocking pool: key look-ups may talk to the Secret
// Service. `protector` is kept alive until then.
void run_protection(std::shared_ptr<TextProtector> protector, BridgeProtect request, command::Responder responder);

class Bridge {
 public:
  Bridge(config::CapabilityList acl, CommandHandler commands, std::shared_ptr<PageSink> sink);

  // Registers an operation under its full name; a later registration of the name replaces it.
  void add_operation(std::string name, Operation op);

  void handle(std::string name, command::Payload args, Caller caller, App* app, command::Responder responder) const;

  const config::CapabilityList& acl() const { return acl_; }
  const std::shared_ptr<PageSink>& sink() const { return sink_; }

 private:
  config::CapabilityList acl_;
  CommandHandler commands_;
  std::shared_ptr<PageSink> sink_;
  std::map<std::string, Operation, std::less<>> operations_;
};

}  // namespace qv::shell
