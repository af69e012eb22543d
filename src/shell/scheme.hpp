#pragma once
// Our scheme's answer to every request: the embedded assets, and the bridge under kBridgePrefix
// (shell/bridge.hpp). The backend reads a request's facts, calls serve, and writes the answer it
// is handed; it decides nothing itself:
//
//   SchemeRequest facts;
//   facts.uri = uri;                                   // nothing when the request has none
//   facts.path = path;
//   facts.method = method;                             // nothing when the request names none
//   facts.header = [&](std::string_view name) { ... }; // nothing when not sent
//   facts.caller = BridgeCallerView{...};              // nothing when no web view of ours sent it
//   facts.read_body = [&]() -> Result<std::string_view> { ... };
//   server.serve(facts, reply);                        // reply: the backend's SchemeReply
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "command/command.hpp"
#include "config/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/navigation.hpp"

namespace qv::shell {

class App;
class TextProtector;

// The facts of one request to our scheme; the views live until serve returns.
struct SchemeRequest {
  std::optional<std::string_view> uri;
  std::string_view path = "/";
  std::optional<std::string_view> method;
  std::function<std::optional<std::string_view>(std::string_view name)> header;  // asked for bridge calls only
  std::optional<BridgeCallerView> caller;
  std::function<Result<std::string_view>()> read_body;  // as BridgeRequest::read_body
};

// Where the backend writes the answer to one request: one of the two, once.
class SchemeReply {
 public:
  virtual ~SchemeReply() = default;
  // An HTTP answer of its own (assets, refusals), written at once.
  virtual void http(unsigned status, std::string_view content_type, std::string body) = 0;
  // The bridge's answer {"ok":BOOL,"value":VALUE}, through a responder that may answer at once
  // or later, from any thread.
  virtual command::Responder bridge() = 0;
};

class SchemeServer {
 public:
  // The assets and the bridge outlive the server. `app` is handed to commands and operations;
  // `protector` gives the token protection, kept alive until a protection request is answered.
  SchemeServer(const config::AssetTable& assets, const Bridge& bridge, App* app,
               std::function<std::shared_ptr<TextProtector>()> protector);

  // Only our own host serves anything. Bridge calls go to decide_bridge_request: a refusal is an
  // HTTP answer, everything else a bridge answer (a failure at once, a call through
  // Bridge::handle, a protection request through run_protection). Other paths: GET or HEAD of an
  // embedded asset.
  void serve(const SchemeRequest& request, SchemeReply& reply);

 private:
  void serve_bridge(const SchemeRequest& request, std::string_view endpoint, SchemeReply& reply);

  const config::AssetTable& assets_;
  const Bridge& bridge_;
  App* app_;
  std::function<std::shared_ptr<TextProtector>()> protector_;
  LocalUrlCheck local_;
};

}  // namespace qv::shell
