#pragma once
// The request pipeline that every gateway command shares:
//
//   auto client = gateway::build_http_client();            // one per command
//   if (!client) co_return client.take_error();
//   auto req = gateway::session_request(Method::Get, session, "/api/user/self");
//   auto env = co_await gateway::send_api_request(*client, std::move(req));
//   if (!env) co_return env.take_error();
//   if (auto ok = gateway::check_success(*env); !ok) co_return ok.take_error();
//   // env->data: the payload as a json::Node (absent when missing or null)
//
// Commands that read the envelope with their own texts take the answer of send_with_retry and
// decode it themselves (decode_api_answer with their own payload reader, or read_envelope).
// All error texts returned here are the final texts for the user.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "gateway/base_url.hpp"
#include "gateway/http_client.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace qv::gateway {

// What the interface passes to every authenticated gateway command.
struct ApiSession {
  std::string api_base_url;  // as the interface holds it; normalised when a URL is built
  std::string token;
  std::int64_t user_id = 0;
};

// ---- clients -------------------------------------------------------------------------------

// The client of the gateway commands. Failure: "网络客户端初始化失败：{}".
Result<HttpClient> build_http_client();
// The sign-in client: the same settings with an in-memory cookie store.
// Failure: "登录客户端初始化失败：{}".
Result<HttpClient> build_login_client();

// ---- requests ------------------------------------------------------------------------------

// normalize_base_url(base_url) followed directly by path (which begins with "/").
std::string api_url(std::string_view base_url, std::string_view path);

// Authorization: "Bearer " + token exactly as passed; New-Api-User: the user id in decimal.
void add_session_headers(HttpRequest& request, const ApiSession& session);

// A request to api_url(session.api_base_url, path) with the session headers.
HttpRequest session_request(Method method, const ApiSession& session, std::string_view path);

// A JSON body: content type application/json, the text as given.
void set_json_body(HttpRequest& request, std::string body);

// ---- sending -------------------------------------------------------------------------------

// Sends at most three times, retrying only on 429 after the Retry-After seconds (capped at
// kMaxRetryAfter) or 650 ms x attempt number. The transfer runs on the transfer loop, the waits
// on the caller's timer. A send failure on any attempt ends it at once with the connection
// text; an answer too large to read (check_answer_size) ends it with its text; any other answer
// that is not a 429 to retry is returned as it is, whatever its status.
asio::awaitable<Result<HttpResponse>> send_with_retry(HttpClient& client, HttpRequest request);

// The whole Retry-After value as seconds: an optional "+" and decimal digits, fitting 64 bits,
// every byte a tab or visible ASCII. Anything else (dates, fractions, blanks) gives nullopt.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

inline constexpr std::chrono::seconds kMaxRetryAfter{60};

// Every answer is read whole into memory, at roughly 250 bytes per parsed value: bodies are
// capped by kMaxBodyBytes and values by this. Real answers hold a few thousand at most.
inline constexpr std::size_t kMaxAnswerValues = 200000;

// An upper bound of the values in a JSON text, counted without parsing it.
std::size_t json_value_bound(std::string_view body);

// The answer too large to read gives answer_too_large_text or answer_too_many_values_text.
Status check_answer_size(const HttpResponse& answer);

// The wait after a 429 on attempt 0 or 1 (first Retry-After header, else the 650 ms steps).
std::chrono::milliseconds retry_wait(const HttpResponse& answer, unsigned attempt);

// ---- the envelope --------------------------------------------------------------------------

template <class T>
struct ApiResponse {
  bool success = false;
  std::optional<std::string> message;  // absent when missing or null
  std::optional<T> data;               // absent when missing or null
};

// Free-form data: the payload as parsed, repeated members and number literals kept, so each
// command applies its own strict or tolerant reader (json::to_json gives an nlohmann value).
using ApiEnvelope = ApiResponse<json::Node>;

// Reads a non-null payload value; any failure makes the whole envelope undecodable.
template <class T>
using PayloadReader = std::function<Result<T>(const json::Node&)>;

// The envelope rules: an object holding `success` (a JSON boolean), optional `message` (string or
// null) and optional `data` (null, or what the reader accepts); other keys are skipped; any key
// given twice fails. The error detail is for diagnostics only; callers show a fixed text.
Result<ApiResponse<json::Node>> read_envelope_node(const json::Node& root);
template <class T>
Result<ApiResponse<T>> read_envelope(std::string_view body, const PayloadReader<T>& read);

// Payload readers in common use.
Result<json::Node> read_any_payload(const json::Node& value);
Result<std::string> read_text_payload(const json::Node& value);

// Judges an answer of send_with_retry, first rule that applies: a 429 (still limited after the
// retries) gives kRateLimitedText; no body, or a body that is not such an envelope, gives
// undecodable_text whatever the status; a status outside 2xx gives the envelope's message, else
// status_failure_text; otherwise the envelope, whatever `success` says (check_success is next).
template <class T>
Result<ApiResponse<T>> decode_api_answer(const HttpResponse& answer, const PayloadReader<T>& read);

// send_with_retry + decode_api_answer with free-form data.
asio::awaitable<Result<ApiEnvelope>> send_api_request(HttpClient& client, HttpRequest request);

// The success rule: `success` false fails with `message` when present (even empty), else
// "请求失败。".
template <class T>
Status check_success(const ApiResponse<T>& envelope) {
  if (envelope.success) return {};
  return err(envelope.message ? *envelope.message : std::string("请求失败。"));
}

// ---- texts ---------------------------------------------------------------------------------

// "502 Bad Gateway"; a code without a standard phrase: "599 <unknown status code>".
std::string http_status_text(int status);
// The standard reason phrase, or empty when the code has none.
std::string_view reason_phrase(int status);

inline constexpr std::string_view kRateLimitedText = "请求过于频繁，已自动重试但仍被限流，请稍后再试。";
inline constexpr std::string_view kRequestFailedText = "请求失败。";

// "无法连接 Quenvara 服务，请检查服务地址、代理和网络连接。（{detail}）"
std::string connection_error_text(std::string_view detail);
// "Quenvara 返回了无法解析的响应：HTTP {status text}"
std::string undecodable_text(int status);
// "请求失败：HTTP {status text}"
std::string status_failure_text(int status);
// "读取 Quenvara 响应失败：响应过大（超过 8 MiB）"
std::string answer_too_large_text();
// "读取 Quenvara 响应失败：响应过大（超过 200000 个 JSON 值）"
std::string answer_too_many_values_text();
// "网络客户端初始化失败：{detail}"
std::string client_build_error_text(std::string_view detail);

// Wraps a fixed text as a command's failure.
inline Error error_result(std::string_view text) { return err(std::string(text)); }

// ---- template definitions ------------------------------------------------------------------

template <class T>
Result<ApiResponse<T>> read_envelope(std::string_view body, const PayloadReader<T>& read) {
  auto root = json::parse(body);
  if (!root) return root.take_error();
  auto env = read_envelope_node(*root);
  if (!env) return env.take_error();
  ApiResponse<T> out;
  out.success = env->success;
  out.message = std::move(env->message);
  if (env->data) {
    auto data = read(*env->data);
    if (!data) return data.take_error();
    out.data = std::move(*data);
  }
  return out;
}

template <class T>
Result<ApiResponse<T>> decode_api_answer(const HttpResponse& answer, const PayloadReader<T>& read) {
  if (answer.status == 429) return error_result(kRateLimitedText);
  if (!answer.body) return err(undecodable_text(answer.status));
  auto env = read_envelope<T>(*answer.body, read);
  if (!env) return err(undecodable_text(answer.status));
  if (answer.status < 200 || answer.status > 299) {
    return err(env->message ? *env->message : status_failure_text(answer.status));
  }
  return env;
}

}  // namespace qv::gateway
