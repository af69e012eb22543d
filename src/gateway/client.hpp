#pragma once
// The request pipeline that every gateway command shares:
//
//   auto client = gateway::build_http_client();            // one per command
//   if (!client) co_return client.take_error();
//   auto req = gateway::session_request(Method::Get, session, "/api/user/self");
//   auto answer = co_await gateway::send_with_retry(*client, std::move(req));
//   if (!answer) co_return answer.take_error();
//   auto env = gateway::accepted_answer(*answer);           // one judgement: gateway/reply.hpp
//   if (!env) co_return env.take_error();
//   // env->data: the payload as a json::Node (absent when missing or null)
//
// All error texts returned here are the final texts for the user.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "command/session.hpp"
#include "gateway/base_url.hpp"
#include "gateway/http_client.hpp"
#include "gateway/reply.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace qv::gateway {

// What the interface passes to every authenticated gateway command (Args::session()).
using ApiSession = command::Session;

// ---- clients -------------------------------------------------------------------------------

// The client of the gateway commands. Failure: "网络客户端初始化失败：{}".
Result<HttpClient> build_http_client();
// The sign-in client: the same settings with an in-memory cookie store.
// Failure: "登录客户端初始化失败：{}".
Result<HttpClient> build_login_client();

// ---- requests ------------------------------------------------------------------------------

// normalize_base_url(base_url) followed directly by path (which begins with "/").
std::string api_url(std::string_view base_url, std::string_view path);

// A request to api_url(session.api_base_url, path) with the session headers.
HttpRequest session_request(Method method, const ApiSession& session, std::string_view path);

// A JSON body: content type application/json, the text as given.
void set_json_body(HttpRequest& request, std::string body);

// ---- sending -------------------------------------------------------------------------------

// Sends at most three times, retrying only on 429 after the Retry-After seconds (capped at
// kMaxRetryAfter) or 650 ms x attempt number. The transfer runs on the transfer loop, the waits
// on the caller's timer. A send failure on any attempt ends it at once with the connection
// text; an answer too large to read ends it with answer_too_large_text or
// answer_too_many_values_text; any other answer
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

// The wait after a 429 on attempt 0 or 1 (first Retry-After header, else the 650 ms steps).
std::chrono::milliseconds retry_wait(const HttpResponse& answer, unsigned attempt);

// send_with_retry + decode_api_answer with free-form data.
asio::awaitable<Result<ApiEnvelope>> send_api_request(HttpClient& client, HttpRequest request);

// ---- texts of sending (judging and its texts: gateway/reply.hpp) ---------------------------

// "无法连接 Quenvara 服务，请检查服务地址、代理和网络连接。（{detail}）"
std::string connection_error_text(std::string_view detail);
// "读取 Quenvara 响应失败：响应过大（超过 8 MiB）"
std::string answer_too_large_text();
// "读取 Quenvara 响应失败：响应过大（超过 200000 个 JSON 值）"
std::string answer_too_many_values_text();
// "网络客户端初始化失败：{detail}"
std::string client_build_error_text(std::string_view detail);

}  // namespace qv::gateway
