#pragma once
// The bridge between the interface and the native side. Every call of a page arrives here on
// the main thread as one request and gets exactly one answer:
//   - "plugin:GROUP|OP": checked against the capability list ("Command {} not allowed by ACL"),
//     then handed to the plugin operation registered under that name ("Command {} not found"
//     when none is);
//   - anything else: refused for pages that are not ours, else handed to the command handler
//     (invoke_dispatcher); a name it does not know is answered "Command {} not found".
// Whether the caller is one of our pages is decided by the backend from the request itself
// (see shell/gtk), never from anything the page says.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "command/command.hpp"
#include "config/capabilities.hpp"
#include "shell/plugin.hpp"

namespace qv::shell {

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

class Bridge {
 public:
  Bridge(config::CapabilityList acl, CommandHandler commands, std::shared_ptr<PageSink> sink);

  // Registers an operation under its full name; a later registration of the name replaces it.
  void add_operation(std::string name, Operation op);
  bool has_operation(std::string_view name) const;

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
