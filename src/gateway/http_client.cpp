#include "gateway/http_client.hpp"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "build_settings.hpp"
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

CURLcode global_init() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code;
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

std::string user_agent() { return std::string("QuenvaraMonitor/") + build::kVersion; }

struct HttpClient::Impl {
  CURL* curl = nullptr;
  bool cookies = false;
  char errbuf[CURL_ERROR_SIZE] = {};

  // State of the transfer in progress, filled by the callbacks.
  struct Transfer {
    int status = 0;
    std::vector<Header> headers;
    bool in_block = false;       // between a status line and the blank line that ends it
    bool final_headers = false;  // the headers of the answer that will be returned are complete
    std::string body;
  } t;

  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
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
    self->t.body.append(data, size * n);
    return size * n;
  }

  std::string error_text(CURLcode rc) const {
    std::string s = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

  // Settings of every request, applied once when the handle is made; each request sets only
  // its own address, headers and method.
  CURLcode apply_settings() {
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(curl, opt, value);
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, errbuf);
    set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    set(CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
    const std::string agent = user_agent();
    set(CURLOPT_USERAGENT, agent.c_str());  // curl copies string options
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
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
  if (CURLcode rc = global_init(); rc != CURLE_OK) return err(curl_easy_strerror(rc));
  auto impl = std::make_unique<HttpClient::Impl>();
  impl->cookies = keep_cookies;
  impl->curl = curl_easy_init();
  if (impl->curl == nullptr) return err("curl_easy_init failed");
  if (CURLcode rc = impl->apply_settings(); rc != CURLE_OK) return err(impl->error_text(rc));
  return HttpClient(std::move(impl));
}

Result<HttpResponse> HttpClient::perform(const HttpRequest& request) {
  Impl& im = *impl_;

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

  im.errbuf[0] = '\0';
  im.t = Impl::Transfer{};
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(im.curl, opt, value);
  };
  // Back to a plain GET: nothing of the previous request's method or body carries over.
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  set(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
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
  set(CURLOPT_HTTPHEADER, list.get());

  const std::string method(method_name(request.method));
  if (request.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != Method::Post) set(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (request.method == Method::Get) {
    // already a GET
  } else if (request.method == Method::Post) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set(CURLOPT_POSTFIELDS, "");
  } else {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (rc != CURLE_OK) return err(im.error_text(rc));

  rc = curl_easy_perform(im.curl);
  // The handle keeps no pointer into this request's memory.
  curl_easy_setopt(im.curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(im.curl, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  if (rc != CURLE_OK && !im.t.final_headers) return err(im.error_text(rc));

  HttpResponse response;
  response.status = im.t.status;
  if (response.status == 0) {
    long code = 0;
    curl_easy_getinfo(im.curl, CURLINFO_RESPONSE_CODE, &code);
    response.status = static_cast<int>(code);
  }
  response.headers = std::move(im.t.headers);
  if (rc == CURLE_OK) {
    response.body = std::move(im.t.body);
  } else {
    response.body = err(im.error_text(rc));
  }
  im.t = Impl::Transfer{};
  return response;
}

}  // namespace qv::gateway
