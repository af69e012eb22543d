#include "shell/bridge.hpp"

#include <exception>

#include "command/args.hpp"
#include "command/dispatcher.hpp"
#include "runtime/runtime.hpp"
#include "shell/navigation.hpp"
#include "shell/protect.hpp"

namespace qv::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kChannelKey = "__qvChannel";

std::string_view short_name(std::string_view name) {
  auto bar = name.rfind('|');
  return bar == std::string_view::npos ? name : name.substr(bar + 1);
}

}  // namespace

void Channel::send(const json::Json& message) const {
  if (sink_) sink_->deliver_channel(page_, id_, json::dump_compact(message));
}

std::string PluginCall::invalid(std::string_view key, std::string_view reason) const {
  return command::invalid_args_text(key, short_name(name), reason);
}

namespace {

Result<const json::Json*> member(const PluginCall& call, std::string_view key) {
  auto it = call.args.is_object() ? call.args.find(std::string(key)) : call.args.end();
  if (it == call.args.end()) return err(call.invalid(key, command::missing_key_text(short_name(call.name), key)));
  return &*it;
}

// Reads the member under `key` with one of the shared value readers.
template <class Reader>
auto read_member(const PluginCall& call, std::string_view key, Reader read) -> decltype(read(json::Json())) {
  auto m = member(call, key);
  if (!m) return m.take_error();
  auto v = read(**m);
  if (!v) return err(call.invalid(key, v.error()));
  return v;
}

}  // namespace

Result<std::string> PluginCall::text(std::string_view key) const { return read_member(*this, key, command::read_text); }
Result<double> PluginCall::number(std::string_view key) const { return read_member(*this, key, command::read_number); }
Result<std::uint64_t> PluginCall::u64(std::string_view key) const { return read_member(*this, key, command::read_u64); }
Result<json::Json> PluginCall::object(std::string_view key) const {
  return read_member(*this, key, command::read_object);
}

Result<Channel> PluginCall::channel(std::string_view key) const {
  auto m = member(*this, key);
  if (!m) return m.take_error();
  const json::Json& v = **m;
  auto id = v.is_object() ? v.find(std::string(kChannelKey)) : v.end();
  if (id == v.end() || !id->is_number_integer() || (!id->is_number_unsigned() && id->get<std::int64_t>() < 0))
    return err(invalid(key, "expected a channel"));
  return Channel(sink, caller.page, id->get<std::uint64_t>());
}

namespace {

// False when brackets outside strings nest deeper than `max_depth` (the parser's own limit is
// far deeper than ours).
bool within_depth(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<json::Json> parse_bridge_body(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (!within_depth(body, json::kMaxDepth)) return std::nullopt;
  json::Json value = json::Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<InvokeBody> read_plain_invoke(std::string_view body) {
  // The JSON library takes a NUL byte for the end of its input: arguments cut short there would
  // read as valid. Such bodies go to the strict reader.
  if (body.find('\0') != std::string_view::npos) return std::nullopt;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t i = 0;
  const auto token = [&](std::string_view t) {
    while (i < body.size() && blank(body[i])) ++i;
    if (!body.substr(i).starts_with(t)) return false;
    i += t.size();
    return true;
  };
  if (!token("{") || !token("\"cmd\"") || !token(":") || !token("\"")) return std::nullopt;
  // A name of printable ASCII without quotes or backslashes reads as itself.
  const std::size_t name = i;
  while (i < body.size() && body[i] >= 0x20 && body[i] <= 0x7E && body[i] != '"' && body[i] != '\\') ++i;
  const std::size_t name_end = i;
  if (i == body.size() || body[i++] != '"') return std::nullopt;  // the name ends at a plain quote
  if (!token(",") || !token("\"args\"") || !token(":")) return std::nullopt;
  std::size_t end = body.size();
  while (end > i && blank(body[end - 1])) --end;
  if (end == i || body[end - 1] != '}') return std::nullopt;
  std::string_view args = body.substr(i, end - 1 - i);  // up to the body's closing brace
  std::string_view bare = args;
  while (!bare.empty() && blank(bare.front())) bare.remove_prefix(1);
  while (!bare.empty() && blank(bare.back())) bare.remove_suffix(1);
  InvokeBody call;
  if (bare == "{}") {
    call.args = json::Json::object();
  } else {
    // The arguments sit one level inside the body.
    if (!within_depth(args, json::kMaxDepth - 1)) return std::nullopt;
    call.args = json::Json::parse(args, nullptr, /*allow_exceptions=*/false);
    if (call.args.is_discarded()) return std::nullopt;
  }
  call.cmd.assign(body.substr(name, name_end - name));
  return call;
}

std::string answer_json(const json::Ordered& value) {
  // Most answers are short texts that need no escapes (a version, an address): written as
  // they stand, without the writer's set-up.
  if (const auto* text = value.get_ptr<const std::string*>()) {
    bool plain = true;
    for (char c : *text) {
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
        plain = false;
        break;
      }
    }
    if (plain) {
      std::string out;
      out.reserve(text->size() + 2);
      out.push_back('"');
      out.append(*text).push_back('"');
      return out;
    }
  }
  return json::dump_compact(value);
}

namespace {

constexpr BridgeRefusal kForbidden{403, "text/plain; charset=utf-8", "forbidden"};

// The member under `key` of a JSON object; null when it has none.
const json::Json& member_or_null(const json::Json& object, const char* key) {
  static const json::Json null;
  auto it = object.find(key);
  return it == object.end() ? null : *it;
}

}  // namespace

BridgeOutcome decide_bridge_request(const BridgeRequest& request) {
  // The caller is one of our pages only when all of this holds:
  //  - the request carries the bridge header, which a cross-origin page cannot send without
  //    the browser adding its Origin (no-cors requests drop it);
  //  - the browser-set Origin, when there is one, is ours;
  //  - the web view that sent it shows one of our pages.
  const bool bridge_header = request.bridge_header == std::string_view("1");
  const bool origin_ok = !request.origin || *request.origin == kLocalOrigin;
  if (request.method != "POST" || !bridge_header || !request.caller) return kForbidden;
  const BridgeCallerView& view = *request.caller;
  const bool local = origin_ok && view.shows_local_page;

  Result<std::string_view> body = request.read_body ? request.read_body() : Result<std::string_view>(std::string_view());
  if (!body) return BridgeFailure{std::move(body).error()};
  if (body->size() > kMaxBridgeBody) return BridgeFailure{"the request is too large"};
  // Invoke calls as the interface writes them are read without building the whole object.
  std::optional<InvokeBody> call;
  std::optional<json::Json> parsed;
  if (request.endpoint == "invoke") call = read_plain_invoke(*body);
  if (!call) {
    parsed = parse_bridge_body(*body);
    if (!parsed || !parsed->is_object()) return BridgeFailure{"the bridge request is not a JSON object"};
  }

  if (request.endpoint == "invoke") {
    if (!call) {
      auto cmd = parsed->find("cmd");
      if (cmd == parsed->end() || !cmd->is_string()) return BridgeFailure{"the bridge request names no command"};
      call.emplace();
      call->cmd = std::move(cmd->get_ref<std::string&>());
      if (auto a = parsed->find("args"); a != parsed->end()) call->args = std::move(*a);
    }
    if (call->args.is_null()) call->args = json::Json::object();
    return BridgeInvoke{std::move(call->cmd), std::move(call->args),
                        Caller{std::string(view.window_label), std::string(view.webview_label), local, view.page}};
  }
  if (request.endpoint == "protect") {
    // The token protection: our own pages only, never a command or a plugin operation.
    if (!local) return BridgeFailure{"not allowed"};
    const json::Json& op = member_or_null(*parsed, "op");
    const json::Json& text = member_or_null(*parsed, "text");
    if (!op.is_string() || !text.is_string()) return BridgeFailure{"the protection request is malformed"};
    const bool seal = op.get_ref<const std::string&>() == "protect";
    if (!seal && op.get_ref<const std::string&>() != "unprotect") {
      return BridgeFailure{"the protection request is malformed"};
    }
    return BridgeProtect{seal, text.get<std::string>()};
  }
  return BridgeFailure{"unknown bridge endpoint"};
}

void run_protection(std::shared_ptr<TextProtector> protector, BridgeProtect request, command::Responder responder) {
  runtime::post_blocking([protector = std::move(protector), request = std::move(request), responder] {
    auto r = request.seal ? protector->protect(request.text) : protector->unprotect(request.text);
    if (r) {
      responder.resolve(command::Ordered(*r));
    } else {
      responder.reject(r.error());
    }
  });
}

Bridge::Bridge(config::CapabilityList acl, CommandHandler commands, std::shared_ptr<PageSink> sink)
    : acl_(std::move(acl)), commands_(std::move(commands)), sink_(std::move(sink)) {}

void Bridge::add_operation(std::string name, Operation op) { operations_[std::move(name)] = std::move(op); }

void Bridge::handle(std::string name, command::Payload args, Caller caller, App* app, command::Responder responder) const {
  if (std::string_view(name).substr(0, kPluginPrefix.size()) == kPluginPrefix) {
    if (auto allowed = acl_.check(name, caller.window_label, caller.webview_label, caller.local); !allowed) {
      responder.reject(std::move(allowed).error());
      return;
    }
    auto op = operations_.find(name);
    if (op == operations_.end()) {
      responder.reject(command::not_found_text(name));
      return;
    }
    PluginCall call;
    call.name = std::move(name);
    // No operation reads a raw byte body; it counts as an empty arguments object.
    if (auto* j = std::get_if<json::Json>(&args)) call.args = std::move(*j);
    call.caller = std::move(caller);
    call.app = app;
    call.responder = responder;
    call.sink = sink_;
    call.acl = &acl_;
    try {
      op->second(std::move(call));
    } catch (const std::exception& e) {
      responder.reject(e.what());
    }
    return;
  }
  if (!caller.local) {
    responder.reject(config::acl_refusal_text(name));
    return;
  }
  command::CommandRequest request;
  request.name = name;
  request.args = std::move(args);
  if (app != nullptr) request.host = app;
  request.responder = responder;
  if (!commands_ || !commands_(std::move(request))) responder.reject(command::not_found_text(name));
}

}  // namespace qv::shell
