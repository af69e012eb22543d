// The local scheme: the embedded assets, and the bridge under /__bridge/ whose rules live in
// shell/bridge.cpp; this file reads requests and writes answers. Events reach pages from here too.
#include <cstring>
#include <functional>
#include <string>
#include <variant>

#include "shell/gtk/gtk_shell.hpp"

namespace qv::shell::gtk {
namespace {

// Carries a pending scheme request to its answer on the main thread. A request whose answer
// never comes (its responder dropped) is answered with an error rather than left hanging.
class PendingRequest {
  static bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

 public:
  explicit PendingRequest(WebKitURISchemeRequest* r) : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~PendingRequest() {
    WebKitURISchemeRequest* r = request_;
    if (!answered_) {
      post_to_main([r] {
        finish_json(r, false, json::Json("the request was dropped without an answer"));
        g_object_unref(r);
      });
    } else if (on_main_thread()) {
      g_object_unref(r);
    } else {
      post_to_main([r] { g_object_unref(r); });
    }
  }
  // The answer's value keeps its members in the order the command wrote them.
  void answer(bool ok, const json::Ordered& value) {
    answered_ = true;
    WebKitURISchemeRequest* r = request_;
    if (on_main_thread()) {
      // A command answered within the call (most do): finish now, with the request still held.
      finish_text(r, ok, answer_json(value));
      return;
    }
    g_object_ref(r);
    post_to_main([r, ok, v = answer_json(value)] {
      finish_text(r, ok, v);
      g_object_unref(r);
    });
  }

  static void finish_json(WebKitURISchemeRequest* r, bool ok, const json::Json& value) {
    finish_text(r, ok, json::dump_compact(value));
  }
  // A bridge answer: the plain finish call, no status line or headers to build and carry.
  static void finish_text(WebKitURISchemeRequest* r, bool ok, std::string_view value_json) {
    constexpr std::string_view kOk = "{\"ok\":true,\"value\":";
    constexpr std::string_view kFailed = "{\"ok\":false,\"value\":";
    const std::string_view head = ok ? kOk : kFailed;
    const std::size_t size = head.size() + value_json.size() + 1;
    auto* body = static_cast<char*>(g_malloc(size));
    std::memcpy(body, head.data(), head.size());
    std::memcpy(body + head.size(), value_json.data(), value_json.size());
    body[size - 1] = '}';
    GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(size), g_free);
    webkit_uri_scheme_request_finish(r, stream, static_cast<gint64>(size), "application/json; charset=utf-8");
    g_object_unref(stream);
  }

  // A stream that owns its bytes.
  static GInputStream* body_stream(std::string body) {
    auto* copy = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return stream;
  }

  static void finish(WebKitURISchemeRequest* r, guint status, const char* type, std::string body) {
    const auto size = static_cast<gint64>(body.size());
    GInputStream* stream = body_stream(std::move(body));
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(r, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

 private:
  WebKitURISchemeRequest* request_;
  bool answered_ = false;
};

// Pages are told about events and channel messages by a call into the bridge client of the
// interface (ui/src/bridge), and only while they still show the page that asked for them.
class ScriptSink : public PageSink {
 public:
  explicit ScriptSink(std::weak_ptr<GtkShell> shell) : shell_(std::move(shell)) {}
  void deliver_event(PageRef page, std::uint64_t handler, std::string json) override {
    deliver(page, "event", handler, std::move(json));
  }
  void deliver_channel(PageRef page, std::uint64_t channel, std::string json) override {
    deliver(page, "channel", channel, std::move(json));
  }

 private:
  void deliver(PageRef page, const char* kind, std::uint64_t id, std::string json) {
    post_to_main([shell = shell_, page, kind, id, json = std::move(json)] {
      auto s = shell.lock();
      if (!s) return;
      WebViewHost* view = s->find_view(page.view);
      if (view == nullptr || !(view->page() == page) || !view->shows_local_page()) return;
      view->run_script(std::string("window.__qvBridge&&window.__qvBridge.") + kind + "(" + std::to_string(id) + "," +
                       json + ")");
    });
  }
  std::weak_ptr<GtkShell> shell_;
};

// Reads the request's body into `body` (emptied first), stopping once it holds more than
// kMaxBridgeBody bytes: the bridge refuses such a body.
Status read_body(WebKitURISchemeRequest* r, std::string& body) {
  body.clear();
  GInputStream* in = webkit_uri_scheme_request_get_http_body(r);
  if (in == nullptr) return {};
  char buf[16384];
  while (body.size() <= kMaxBridgeBody) {
    GError* error = nullptr;
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, &error);
    if (n < 0) {
      std::string msg = error ? error->message : "read failed";
      if (error) g_error_free(error);
      g_object_unref(in);
      return err(msg);
    }
    if (n == 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  g_object_unref(in);
  return {};
}

}  // namespace

std::shared_ptr<PageSink> make_script_sink(std::weak_ptr<GtkShell> shell) {
  return std::make_shared<ScriptSink>(std::move(shell));
}

void GtkShell::scheme_callback(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->handle_scheme_request(request);
}

void GtkShell::handle_scheme_request(WebKitURISchemeRequest* request) {
  const char* path_c = webkit_uri_scheme_request_get_path(request);
  std::string_view path = path_c ? path_c : "/";
  const char* method_c = webkit_uri_scheme_request_get_http_method(request);
  std::string_view method = method_c ? method_c : "GET";
  WebViewHost* caller = find_view(webkit_uri_scheme_request_get_web_view(request));
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only our own host serves anything.
  if (uri == nullptr || !request_check_(uri)) {
    PendingRequest::finish(request, 404, "text/plain; charset=utf-8", "not found");
    return;
  }
  if (path.substr(0, kBridgePrefix.size()) == kBridgePrefix) {
    handle_bridge_request(request, method_c, caller, path.substr(kBridgePrefix.size()));
    return;
  }
  if (method != "GET" && method != "HEAD") {
    PendingRequest::finish(request, 405, "text/plain; charset=utf-8", "method not allowed");
    return;
  }
  auto asset = config::resolve_asset(ctx_.assets, path);
  if (!asset) {
    PendingRequest::finish(request, 404, "text/plain; charset=utf-8", "not found");
    return;
  }
  PendingRequest::finish(request, 200, asset->content_type.c_str(),
                         std::string(asset->bytes.begin(), asset->bytes.end()));
}

void GtkShell::handle_bridge_request(WebKitURISchemeRequest* request, const char* method, WebViewHost* caller,
                                     std::string_view endpoint) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const auto header = [headers](std::string_view name) -> std::optional<std::string_view> {
    const char* value = headers ? soup_message_headers_get_one(headers, std::string(name).c_str()) : nullptr;
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  };
  BridgeRequest facts;
  facts.endpoint = endpoint;
  facts.method = method ? method : "";
  facts.bridge_header = header(kBridgeHeader);
  facts.origin = header("Origin");
  if (caller) {
    facts.caller = BridgeCallerView{caller->window().label(), caller->label(), caller->page(), caller->shows_local_page()};
  }
  BridgeOutcome outcome;
  {
    // One buffer for every body, as calls come one at a time; a large one's memory goes after.
    std::string& body = bridge_body_;
    struct Trim {
      std::string& body;
      ~Trim() {
        if (body.capacity() > 64 * 1024) std::string().swap(body);
      }
    } trim{body};
    facts.read_body = [request, &body]() -> Result<std::string_view> {
      if (auto read = read_body(request, body); !read) return read.take_error();
      return std::string_view(body);
    };
    outcome = decide_bridge_request(facts);
  }

  if (auto* refusal = std::get_if<BridgeRefusal>(&outcome)) {
    PendingRequest::finish(request, refusal->status, std::string(refusal->content_type).c_str(),
                           std::string(refusal->body));
    return;
  }
  if (auto* failure = std::get_if<BridgeFailure>(&outcome)) {
    PendingRequest::finish_json(request, false, json::Json(std::move(failure->text)));
    return;
  }
  auto pending = std::make_shared<PendingRequest>(request);
  command::Responder responder([pending](command::Answer a) { pending->answer(a.ok, a.value); });
  if (auto* call = std::get_if<BridgeInvoke>(&outcome)) {
    bridge_->handle(std::move(call->cmd), std::move(call->args), std::move(call->caller), this, responder);
  } else {
    // The protector lives as long as the shell, which the blocking task keeps.
    run_protection(std::shared_ptr<TextProtector>(shared_from_this(), protector_.get()),
                   std::get<BridgeProtect>(std::move(outcome)), responder);
  }
}

}  // namespace qv::shell::gtk
