/*
 * Answers each request along one straight path: foreign addresses are turned away first, then the
 * bridge prefix is tried, then the method, then the asset table. Each path uses the reply once,
 * through either http() or bridge(), so a branch that answers has to return at once.
 */
#include "shell/scheme.hpp"

#include <utility>
#include <variant>

namespace qv::shell {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

}  // namespace

SchemeServer::SchemeServer(const config::AssetTable& assets, const Bridge& bridge, App* app,
                           std::function<std::shared_ptr<TextProtector>()> protector)
    : assets_(assets), bridge_(bridge), app_(app), protector_(std::move(protector)) {}

void SchemeServer::serve(const SchemeRequest& request, SchemeReply& reply) {
  if (!request.uri || !local_(*request.uri)) return reply.http(404, kPlainText, "not found");
  // The host check above runs first, so a bridge path on another host never gets this far. A path
  // shorter than the prefix is no problem: substr cuts at the end and the comparison fails.
  if (request.path.substr(0, kBridgePrefix.size()) == kBridgePrefix) {
    return serve_bridge(request, request.path.substr(kBridgePrefix.size()), reply);
  }
  const std::string_view method = request.method.value_or("GET");
  if (method != "GET" && method != "HEAD") return reply.http(405, kPlainText, "method not allowed");
  auto asset = config::resolve_asset(assets_, request.path);
  if (!asset) return reply.http(404, kPlainText, "not found");
  reply.http(200, asset->content_type, std::string(asset->bytes.begin(), asset->bytes.end()));
}

void SchemeServer::serve_bridge(const SchemeRequest& request, std::string_view endpoint, SchemeReply& reply) {
  const auto header = [&](std::string_view name) {
    // The backend may leave header unset, and calling an empty std::function throws, so that case
    // reads as "not sent".
    return request.header ? request.header(name) : std::optional<std::string_view>();
  };
  BridgeRequest facts;
  facts.endpoint = endpoint;
  facts.method = request.method.value_or("");
  facts.bridge_header = header(kBridgeHeader);
  facts.origin = header("Origin");
  facts.caller = request.caller;
  facts.read_body = request.read_body;
  BridgeOutcome outcome = decide_bridge_request(facts);

  if (auto* refusal = std::get_if<BridgeRefusal>(&outcome)) {
    return reply.http(refusal->status, refusal->content_type, std::string(refusal->body));
  }
  // Asked for only once a refusal is ruled out, because a refusal answers through http() instead.
  command::Responder responder = reply.bridge();
  if (auto* failure = std::get_if<BridgeFailure>(&outcome)) return responder.reject(std::move(failure->text));
  if (auto* call = std::get_if<BridgeInvoke>(&outcome)) {
    return bridge_.handle(std::move(call->cmd), std::move(call->args), std::move(call->caller), app_, responder);
  }
  run_protection(protector_(), std::get<BridgeProtect>(std::move(outcome)), responder);
}

}  // namespace qv::shell
