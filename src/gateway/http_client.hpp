#pragma once
// The HTTP client of the gateway commands: one libcurl easy handle per command, so that the
// requests of one command share their connection, and nothing is shared between commands.
// Transfers are event driven: every transfer of the process runs through one libcurl multi
// handle, so a stalled gateway holds a socket and a timer, never a thread (net/transfer_loop.hpp).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "support/result.hpp"

namespace qv::gateway {

enum class Method { Get, Post, Put, Patch, Delete };

struct Header {
  std::string name;
  std::string value;
};

// A prepared request. Plain data, so a further attempt is a copy.
struct HttpRequest {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;  // sent as is, with content_type
  std::string content_type = "application/json";

  // Replaces every header of this name (ASCII case-insensitive) with one of this value.
  void set_header(std::string_view name, std::string value);
  // First header of this name, or null.
  const std::string* header(std::string_view name) const;
};

// The answer to one attempt: status and headers of the final response (after redirects), and
// either the whole body or the failure that cut reading it short (timeout, closed connection).
struct HttpResponse {
  int status = 0;
  std::vector<Header> headers;  // in arrival order, values without surrounding blanks
  Result<std::string> body;
  // The body went past kMaxBodyBytes; reading stopped there and `body` holds the failure.
  bool body_too_large = false;

  const std::string* header(std::string_view name) const;  // first of this name, or null
};

class HttpClient {
 public:
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // One attempt on the transfer loop; the caller resumes on its own executor. The error is
  // the library's text for a failure before the status line and headers of the final response
  // arrived (no connection, TLS, timeout, unusable URL or header value). Nothing goes out when
  // the URL or a header is unusable. One attempt at a time per client.
  asio::awaitable<Result<HttpResponse>> send(const HttpRequest& request);

  struct Impl;

 private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend Result<HttpClient> make_http_client(bool keep_cookies);
};

// The program's common libcurl options (net/curl_setup.hpp: connect timeout 8 s, user agent
// "QuenvaraMonitor/0.1.0", http and https only, TLS verification on), 24 s per attempt from
// connecting to the end of the body, HTTP/1.1, at most 10 redirects. With keep_cookies the
// client has a cookie store in memory (never written to disk) that lives as long as it does.
// The error is the library's text only; callers wrap it in their own sentence.
Result<HttpClient> make_http_client(bool keep_cookies);

// The largest answer body read; gateway answers are envelopes of a few kilobytes (a page of
// keys or log figures), so only a broken or hostile server comes near it.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{8} << 20;

// True when the value may be sent as a header value: no control character but tab, no DEL.
bool is_valid_header_value(std::string_view value);

}  // namespace qv::gateway
