#include "gateway/http_client.hpp"

#include <curl/curl.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/bind_executor.hpp>
#include <asio/defer.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#ifndef _WIN32
#include <asio/posix/stream_descriptor.hpp>
#endif
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "net/curl_setup.hpp"
#include "runtime/runtime.hpp"
#include "support/text.hpp"

namespace qv::gateway {
namespace {

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const Header* find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (text::iequals_ascii(h.name, name)) return &h;
  }
  return nullptr;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  (void)list.release();
  list.reset(next);
  return true;
}

using TransferDone = std::function<void(CURLcode)>;

// Both transfer loops below, on the loop (its thread, or its strand): a new transfer owns its
// callback until it ends.
void add_transfer(CURLM* multi, CURL* easy, TransferDone done) {
  auto job = std::make_unique<TransferDone>(std::move(done));
  curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(job.get()));
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    (*job)(CURLE_OUT_OF_MEMORY);
    return;
  }
  (void)job.release();  // owned by the transfer until it ends
}

// Hands every finished transfer its outcome.
void finish_transfers(CURLM* multi) {
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    const CURLcode rc = msg->data.result;
    void* job_ptr = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &job_ptr);
    curl_multi_remove_handle(multi, easy);
    std::unique_ptr<TransferDone> job(static_cast<TransferDone*>(job_ptr));
    if (job) (*job)(rc);
  }
}

#ifdef _WIN32
// The transfer loop on Windows: one thread owns the multi handle and waits in libcurl's own
// poll, which a new transfer interrupts. Every call into the multi handle happens on this thread.
class TransferLoop {
 public:
  using Done = TransferDone;

  static TransferLoop& get() {
    // Intentionally leaked, like the runtime: transfers of detached tasks may still be open at exit.
    static TransferLoop* loop = new TransferLoop();
    return *loop;
  }

  // Adds the easy handle (not in use elsewhere) and calls done on the loop thread when it ends.
  void start(CURL* easy, Done done) {
    {
      std::lock_guard lock(mutex_);
      pending_.emplace_back(easy, std::move(done));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  TransferLoop() {
    multi_ = curl_multi_init();
    std::thread([this] { run(); }).detach();
  }

  void run() {
    for (;;) {
      std::vector<std::pair<CURL*, Done>> added;
      {
        std::lock_guard lock(mutex_);
        added.swap(pending_);
      }
      for (auto& [easy, done] : added) add_transfer(multi_, easy, std::move(done));
      int running = 0;
      curl_multi_perform(multi_, &running);
      finish_transfers(multi_);
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  std::mutex mutex_;
  std::vector<std::pair<CURL*, Done>> pending_;
  CURLM* multi_ = nullptr;
};
#else
// The transfer loop: the multi handle lives on the runtime's workers behind a strand, so every
// call into it is serialised. libcurl tells it which sockets to watch and when its next timeout
// falls; the workers' reactor waits on them and hands each event back through the strand. A
// stalled gateway holds a socket and a timer, never a thread, and a command and its transfers
// share a thread: no hand-over to another thread and back on every request.
class TransferLoop {
 public:
  using Done = TransferDone;

  static TransferLoop& get() {
    // Intentionally leaked, like the runtime: transfers of detached tasks may still be open at exit.
    static TransferLoop* loop = new TransferLoop();
    return *loop;
  }

  // Adds the easy handle (not in use elsewhere) and calls done on the strand when it ends.
  void start(CURL* easy, Done done) {
    // A continuation of the caller: from a worker it runs next on the same thread.
    asio::defer(strand_, [this, easy, done = std::move(done)]() mutable { add_transfer(multi_, easy, std::move(done)); });
  }

 private:
  using Strand = asio::strand<asio::io_context::executor_type>;

  struct Watch {
    explicit Watch(const Strand& strand) : descriptor(strand) {}
    ~Watch() { retire(); }
    void retire() {
      gone = true;
      // The socket belongs to libcurl: stop watching it but never close it here.
      if (descriptor.is_open()) (void)descriptor.release();
    }
    asio::posix::basic_stream_descriptor<Strand> descriptor;
    curl_socket_t fd = CURL_SOCKET_BAD;
    int wanted = 0;  // CURL_POLL_IN / OUT / INOUT
    bool reading = false;
    bool writing = false;
    bool gone = false;
  };

  TransferLoop() : strand_(asio::make_strand(runtime::Runtime::get().workers())), timer_(strand_) {
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &TransferLoop::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, static_cast<void*>(this));
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &TransferLoop::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, static_cast<void*>(this));
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* self_ptr, void* socket_ptr) {
    auto* self = static_cast<TransferLoop*>(self_ptr);
    auto* known = static_cast<Watch*>(socket_ptr);
    if (what == CURL_POLL_REMOVE) {
      if (known != nullptr) self->forget(known);
      return 0;
    }
    std::shared_ptr<Watch> w;
    if (known != nullptr) {
      w = self->watches_.at(known);
    } else {
      // A socket new to the library; a watch left on an earlier socket of this number goes.
      if (auto old = self->by_fd_.find(fd); old != self->by_fd_.end()) self->forget(old->second);
      w = std::make_shared<Watch>(self->strand_);
      w->fd = fd;
      asio::error_code ec;
      (void)w->descriptor.assign(fd, ec);
      if (ec) return -1;  // the library fails this transfer
      self->watches_.emplace(w.get(), w);
      self->by_fd_[fd] = w.get();
      curl_multi_assign(self->multi_, fd, w.get());
    }
    w->wanted = what;
    self->arm(w);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* self_ptr) {
    auto* self = static_cast<TransferLoop*>(self_ptr);
    // Each request replaces the one before: a waiting timer is cancelled, a queued zero timeout dropped.
    self->timer_.cancel();
    const std::uint64_t due = ++self->timer_generation_;
    if (timeout_ms < 0) return 0;
    // Even a zero timeout goes through the strand: the library must not be re-entered from here.
    // It needs no timer: the strand runs it next.
    if (timeout_ms == 0) {
      asio::defer(self->strand_, [self, due] {
        if (due == self->timer_generation_) self->act(CURL_SOCKET_TIMEOUT, 0);
      });
      return 0;
    }
    self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer_.async_wait([self](const asio::error_code& ec) {
      if (!ec) self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  void forget(Watch* w) {
    auto it = watches_.find(w);
    if (it == watches_.end()) return;
    if (auto f = by_fd_.find(w->fd); f != by_fd_.end() && f->second == w) by_fd_.erase(f);
    it->second->retire();
    watches_.erase(it);
  }

  void arm(const std::shared_ptr<Watch>& w) {
    if ((w->wanted & CURL_POLL_IN) != 0 && !w->reading) {
      w->reading = true;
      w->descriptor.async_wait(asio::posix::descriptor_base::wait_read, [this, w](const asio::error_code& ec) {
        w->reading = false;
        if (ec || w->gone || (w->wanted & CURL_POLL_IN) == 0) return;
        act(w->fd, CURL_CSELECT_IN);
        if (!w->gone) arm(w);
      });
    }
    if ((w->wanted & CURL_POLL_OUT) != 0 && !w->writing) {
      w->writing = true;
      w->descriptor.async_wait(asio::posix::descriptor_base::wait_write, [this, w](const asio::error_code& ec) {
        w->writing = false;
        if (ec || w->gone || (w->wanted & CURL_POLL_OUT) == 0) return;
        act(w->fd, CURL_CSELECT_OUT);
        if (!w->gone) arm(w);
      });
    }
  }

  void act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    finish_transfers(multi_);
  }

  Strand strand_;
  asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, Strand> timer_;
  // Counts the library's timer requests (see on_timer).
  std::uint64_t timer_generation_ = 0;
  CURLM* multi_ = nullptr;
  std::unordered_map<Watch*, std::shared_ptr<Watch>> watches_;
  std::unordered_map<curl_socket_t, Watch*> by_fd_;
};

#endif

// Runs the prepared easy handle on the transfer loop; the awaiting coroutine resumes on its own
// executor with the outcome.
template <class Token>
auto async_transfer(CURL* easy, Token&& token) {
  return asio::async_initiate<Token, void(CURLcode)>(
      [easy](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        TransferLoop::get().start(easy, [shared](CURLcode rc) {
          // A continuation: on a worker, the caller resumes on this thread once the loop's
          // handler returns.
          auto ex = asio::get_associated_executor(*shared);
          asio::defer(ex, [shared, rc]() mutable { std::move (*shared)(rc); });
        });
      },
      token);
}

asio::awaitable<CURLcode> transfer_on_loop(CURL* easy) { co_return co_await async_transfer(easy, asio::use_awaitable); }

}  // namespace

std::string_view method_name(Method m) {
  switch (m) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
  }
  return "GET";
}

void HttpRequest::set_header(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const Header& h) { return text::iequals_ascii(h.name, name); });
  headers.push_back(Header{std::string(name), std::move(value)});
}

const std::string* HttpRequest::header(std::string_view name) const {
  const Header* h = find_header(headers, name);
  return h ? &h->value : nullptr;
}

const std::string* HttpResponse::header(std::string_view name) const {
  const Header* h = find_header(headers, name);
  return h ? &h->value : nullptr;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  for (unsigned char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && kSpecials.find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

struct HttpClient::Impl {
  CURL* curl = nullptr;
  CURLSH* share = nullptr;  // this client's own connection cache and, signing in, cookie store
  bool cookies = false;
  char errbuf[CURL_ERROR_SIZE] = {};

  // State of the transfer in progress, filled by the callbacks.
  struct Transfer {
    int status = 0;
    std::vector<Header> headers;
    bool in_block = false;       // between a status line and the blank line that ends it
    bool final_headers = false;  // the headers of the answer that will be returned are complete
    bool too_large = false;
    std::string body;
  } t;

  // What the library reads from during a transfer.
  Slist header_list;
  std::string post_body;

  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
    if (share != nullptr) curl_share_cleanup(share);  // closes its connections, drops its cookies
  }

  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t len = size * n;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    Transfer& t = self->t;
    if (line.starts_with("HTTP/")) {
      // A new response begins (after an interim 1xx answer or a followed redirect).
      t.headers.clear();
      t.final_headers = false;
      t.in_block = true;
      t.status = 0;
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        std::string_view code = line.substr(sp + 1, 3);
        int v = 0;
        for (char c : code) {
          if (c < '0' || c > '9') {
            v = -1;
            break;
          }
          v = v * 10 + (c - '0');
        }
        if (v > 0 && code.size() == 3) t.status = v;
      }
      return len;
    }
    if (!t.in_block) return len;  // trailers after a chunked body
    if (line.empty()) {
      t.in_block = false;
      const Header* location = find_header(t.headers, "Location");
      const bool redirect = t.status >= 300 && t.status < 400 && location != nullptr && !location->value.empty();
      t.final_headers = t.status >= 200 && !redirect;
      return len;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t.headers.empty()) {
      std::string_view more = trim_ows(line);
      if (!more.empty()) {
        auto& v = t.headers.back().value;
        if (!v.empty()) v += ' ';
        v.append(more);
      }
      return len;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    t.headers.push_back(Header{std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t len = size * n;
    if (len > kMaxBodyBytes - self->t.body.size()) {
      self->t.too_large = true;
      return 0;  // the library ends the transfer with a write error
    }
    self->t.body.append(data, len);
    return len;
  }

  std::string error_text(CURLcode rc) const {
    std::string s = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

  // Sets up the easy handle for one attempt; finish turns its outcome into the answer.
  Status prepare(const HttpRequest& request);
  Result<HttpResponse> finish(CURLcode rc);

  // Settings of every request; curl_easy_reset clears them but keeps connections and cookies.
  // A sign-in client's cookies live in its share (see make_http_client), so they outlast each
  // attempt's settings; the empty cookie file name only switches the engine on for this attempt.
  CURLcode apply_settings() {
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(curl, opt, value);
    };
    set(CURLOPT_ERRORBUFFER, errbuf);
    if (rc == CURLE_OK) rc = net::apply_common_options(curl);
    // Connections stay with the client, not with the process-wide transfer loop.
    set(CURLOPT_SHARE, share);
    set(CURLOPT_TIMEOUT_MS, net::kTotalTimeoutMs);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_HEADERFUNCTION, &Impl::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &Impl::on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    // An empty file name switches the cookie engine on without reading or writing any file.
    if (cookies) set(CURLOPT_COOKIEFILE, "");
    return rc;
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

bool HttpClient::keeps_cookies() const { return impl_->cookies; }

Result<HttpClient> make_http_client(bool keep_cookies) {
  if (CURLcode rc = net::global_init(); rc != CURLE_OK) return err(curl_easy_strerror(rc));
  auto impl = std::make_unique<HttpClient::Impl>();
  impl->cookies = keep_cookies;
  impl->share = curl_share_init();
  if (impl->share == nullptr) return err("curl_share_init failed");
  if (CURLSHcode sc = curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT); sc != CURLSHE_OK) {
    return err(curl_share_strerror(sc));
  }
  // The cookie store too: held by the share, it survives dropping the cookie file list before
  // each reset (prepare) and goes with the client.
  if (keep_cookies) {
    if (CURLSHcode sc = curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE); sc != CURLSHE_OK) {
      return err(curl_share_strerror(sc));
    }
  }
  impl->curl = curl_easy_init();
  if (impl->curl == nullptr) return err("curl_easy_init failed");
  if (CURLcode rc = impl->apply_settings(); rc != CURLE_OK) return err(impl->error_text(rc));
  return HttpClient(std::move(impl));
}

Status HttpClient::Impl::prepare(const HttpRequest& request) {
  // Refuse what would go out malformed before anything is sent: a header value with a line
  // break could otherwise smuggle further headers into the request.
  for (const auto& h : request.headers) {
    if (!is_valid_header_name(h.name)) return err("invalid HTTP header name");
    if (!is_valid_header_value(h.value)) return err("invalid HTTP header value for " + h.name);
  }
  if (request.body && !is_valid_header_value(request.content_type)) {
    return err("invalid HTTP header value for Content-Type");
  }

  // A URL without a scheme would be guessed as plain http; only explicit http and https go.
  {
    CURLU* u = curl_url();
    if (u == nullptr) return err("out of memory");
    CURLUcode uc = curl_url_set(u, CURLUPART_URL, request.url.c_str(), 0);
    std::string scheme;
    if (uc == CURLUE_OK) {
      char* s = nullptr;
      if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK && s != nullptr) scheme = s;
      curl_free(s);
    }
    curl_url_cleanup(u);
    if (uc != CURLUE_OK) return err(std::string("invalid URL: ") + curl_url_strerror(uc));
    scheme = text::to_lower_ascii(scheme);
    if (scheme != "http" && scheme != "https") return err(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
  }

  // libcurl 7.88 forgets the list of cookie file names at a reset without freeing it, so each
  // attempt of a sign-in client leaked it; clearing it first frees it (the cookies stay in the
  // share).
  if (cookies) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, static_cast<const char*>(nullptr));
  curl_easy_reset(curl);
  errbuf[0] = '\0';
  t = Transfer{};
  header_list.reset();
  post_body.clear();
  CURLcode rc = apply_settings();
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, opt, value);
  };
  set(CURLOPT_URL, request.url.c_str());

  Slist list;
  bool list_ok = true;
  bool has_content_type = false;
  for (const auto& h : request.headers) {
    if (text::iequals_ascii(h.name, "Content-Type")) has_content_type = true;
    // "Name;" sends an empty value; "Name:" with nothing after it would drop the header.
    list_ok = list_ok && append(list, h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  if (request.body && !has_content_type) list_ok = list_ok && append(list, "Content-Type: " + request.content_type);
  if (!request.body && request.method == Method::Post && !has_content_type) {
    list_ok = list_ok && append(list, "Content-Type:");  // no form content type on an empty POST
  }
  list_ok = list_ok && append(list, "Expect:");  // no 100-continue round trip
  if (!list_ok) return err("out of memory");
  header_list = std::move(list);
  set(CURLOPT_HTTPHEADER, header_list.get());

  const std::string method(method_name(request.method));
  if (request.body) {
    post_body = *request.body;  // the library reads it during the transfer
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body.size()));
    set(CURLOPT_POSTFIELDS, post_body.data());
    if (request.method != Method::Post) set(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (request.method == Method::Get) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == Method::Post) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set(CURLOPT_POSTFIELDS, "");
  } else {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (rc != CURLE_OK) return err(error_text(rc));
  return {};
}

Result<HttpResponse> HttpClient::Impl::finish(CURLcode rc) {
  header_list.reset();
  post_body = std::string();
  if (rc != CURLE_OK && !t.final_headers) {
    t = Transfer{};
    return err(error_text(rc));
  }

  HttpResponse response;
  response.status = t.status;
  if (response.status == 0) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    response.status = static_cast<int>(code);
  }
  response.headers = std::move(t.headers);
  if (rc == CURLE_OK) {
    response.body = std::move(t.body);
  } else if (t.too_large) {
    response.body_too_large = true;
    response.body = err("the answer is larger than " + std::to_string(kMaxBodyBytes) + " bytes");
  } else {
    response.body = err(error_text(rc));
  }
  t = Transfer{};
  return response;
}

asio::awaitable<Result<HttpResponse>> HttpClient::send(const HttpRequest& request) {
  if (auto ok = impl_->prepare(request); !ok) co_return ok.take_error();
  CURL* easy = impl_->curl;
  const CURLcode rc = co_await transfer_on_loop(easy);
  co_return impl_->finish(rc);
}

}  // namespace qv::gateway
