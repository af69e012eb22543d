#include "gateway/http_client.hpp"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <vector>

#include "net/curl_setup.hpp"
#include "net/transfer_loop.hpp"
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

}  // namespace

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

namespace {

// True when the name is an HTTP token.
bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  for (unsigned char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && kSpecials.find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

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
  const CURLcode rc = co_await net::transfer(easy);
  co_return impl_->finish(rc);
}

}  // namespace qv::gateway
