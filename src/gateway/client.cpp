/*
 * Builds gateway requests, sends them with a bounded number of retries and words the failures for
 * the user. A request with a session starts in session_request and goes through send_with_retry,
 * which takes its pauses from retry_wait; the caller or send_api_request then decodes the answer.
 * Transport errors and oversized answers become error results here, while other answers pass
 * through with their HTTP status for the decoding step to judge.
 */
#include "gateway/client.hpp"

#include <algorithm>
#include <limits>

#include "runtime/runtime.hpp"

namespace qv::gateway {

Result<HttpClient> build_http_client() {
  auto client = make_http_client(false);
  if (!client) return err(client_build_error_text(client.error()));
  return client;
}

Result<HttpClient> build_login_client() {
  auto client = make_http_client(true);
  if (!client) return err("登录客户端初始化失败：" + client.error());
  return client;
}

std::string api_url(std::string_view base_url, std::string_view path) {
  return normalize_base_url(base_url) + std::string(path);
}

namespace {

// Authorization: "Bearer " + token exactly as passed; New-Api-User: the user id in decimal.
void add_session_headers(HttpRequest& request, const ApiSession& session) {
  request.set_header("Authorization", "Bearer " + session.token);
  request.set_header("New-Api-User", std::to_string(session.user_id));
}

}  // namespace

HttpRequest session_request(Method method, const ApiSession& session, std::string_view path) {
  HttpRequest req;
  req.method = method;
  req.url = api_url(session.api_base_url, path);
  add_session_headers(req, session);
  return req;
}

void set_json_body(HttpRequest& request, std::string body) {
  request.body = std::move(body);
  request.content_type = "application/json";
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying that v * 10 + d still fits. For 18446744073709551615 the last step
    // has d = 5 and a limit of 1844674407370955161, which v just meets; with a final 6 the limit
    // drops to 1844674407370955160 and the value is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::chrono::milliseconds retry_wait(const HttpResponse& answer, unsigned attempt) {
  if (const std::string* value = answer.header("Retry-After")) {
    if (auto seconds = parse_retry_after(*value)) {
      // A server asking for more than a minute would freeze the command; cap it.
      const auto capped = std::min<std::uint64_t>(*seconds, static_cast<std::uint64_t>(kMaxRetryAfter.count()));
      return std::chrono::seconds(capped);
    }
  }
  // Also reached when Retry-After is present but does not parse. attempt counts from 0, so the
  // waits are 650 ms, then 1300 ms.
  return std::chrono::milliseconds(650) * (attempt + 1);
}

std::size_t json_value_bound(std::string_view body) {
  // Every value but the first follows a "[", "," or ":" outside strings.
  std::size_t n = 1;
  bool in_string = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == ',' || c == ':') {
      // {"a":[1,2]} gives 1 + 3 = 4, its exact number of values; [] gives 2 for one value, so the
      // count can only be too high.
      ++n;
    }
  }
  return n;
}

namespace {

Status check_answer_size(const HttpResponse& answer) {
  if (answer.body_too_large) return err(answer_too_large_text());
  // Counting comes before parsing, so a body of very many tiny values is refused before it is
  // expanded in memory. A body that holds some other read error passes this check and is left to
  // the caller.
  if (answer.body && json_value_bound(*answer.body) > kMaxAnswerValues) return err(answer_too_many_values_text());
  return {};
}

}  // namespace

// client is held by reference across the suspensions, so the caller must keep it alive until this
// finishes.
asio::awaitable<Result<HttpResponse>> send_with_retry(HttpClient& client, HttpRequest request) {
  for (unsigned attempt = 0;; ++attempt) {
    Result<HttpResponse> answer = co_await client.send(request);
    if (!answer) co_return err(connection_error_text(answer.error()));
    // attempt 2 is the third and last send, so a 429 there is returned like any other answer.
    if (answer->status != 429 || attempt >= 2) {
      if (auto size = check_answer_size(*answer); !size) co_return size.take_error();
      co_return answer;
    }
    const auto wait = retry_wait(*answer, attempt);
    // A Retry-After of 0 gives no wait, and the next attempt starts at once.
    if (wait.count() > 0) co_await runtime::sleep_for(wait);
  }
}

asio::awaitable<Result<ApiEnvelope>> send_api_request(HttpClient& client, HttpRequest request) {
  auto answer = co_await send_with_retry(client, std::move(request));
  if (!answer) co_return answer.take_error();
  co_return decode_api_answer<json::Node>(*answer, read_any_payload);
}

std::string connection_error_text(std::string_view detail) {
  return "无法连接 Quenvara 服务，请检查服务地址、代理和网络连接。（" + std::string(detail) + "）";
}

std::string answer_too_large_text() {
  return "读取 Quenvara 响应失败：响应过大（超过 " + std::to_string(kMaxBodyBytes >> 20) + " MiB）";
}

std::string answer_too_many_values_text() {
  return "读取 Quenvara 响应失败：响应过大（超过 " + std::to_string(kMaxAnswerValues) + " 个 JSON 值）";
}

std::string client_build_error_text(std::string_view detail) {
  return "网络客户端初始化失败：" + std::string(detail);
}

}  // namespace qv::gateway
