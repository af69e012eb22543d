// The local scheme: this file reads each request's facts for shell/scheme.hpp, whose server
// decides the answer, and writes that answer. Events reach pages from here too.
#include <cstring>
#include <functional>
#include <string>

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

  static void finish(WebKitURISchemeRequest* r, guint status, std::string_view content_type, std::string body) {
    const std::string type(content_type);
    const auto size = static_cast<gint64>(body.size());
    GInputStream* stream = body_stream(std::move(body));
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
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

// The answer to one scheme request, written as the server says.
class SchemeAnswer : public SchemeReply {
 public:
  explicit SchemeAnswer(WebKitURISchemeRequest* r) : request_(r) {}
  void http(unsigned status, std::string_view content_type, std::string body) override {
    PendingRequest::finish(request_, status, content_type, std::move(body));
  }
  command::Responder bridge() override {
    auto pending = std::make_shared<PendingRequest>(request_);
    return command::Responder([pending](command::Answer a) { pending->answer(a.ok, a.value); });
  }

 private:
  WebKitURISchemeRequest* request_;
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
  SchemeRequest facts;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) facts.uri = uri;
  if (const char* path = webkit_uri_scheme_request_get_path(request)) facts.path = path;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) facts.method = method;
  facts.header = [request](std::string_view name) -> std::optional<std::string_view> {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* value = headers ? soup_message_headers_get_one(headers, std::string(name).c_str()) : nullptr;
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  };
  if (WebViewHost* caller = find_view(webkit_uri_scheme_request_get_web_view(request))) {
    facts.caller = BridgeCallerView{caller->window().label(), caller->label(), caller->page(), caller->shows_local_page()};
  }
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
  SchemeAnswer answer(request);
  scheme_server_->serve(facts, answer);
}

}  // namespace qv::shell::gtk
