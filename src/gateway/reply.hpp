#pragma once
// How a gateway answer is judged, in one place: the envelope, the status and success rules, and
// the failure texts that every command shows.
//
//   // The standard judgement, its texts final for the user:
//   auto env = gateway::accepted_answer(*answer, reader);  // decode_api_answer + check_success
//   if (!env) co_return env.take_error();
//
//   // The same facts, worded by the command itself:
//   auto reply = gateway::judge(*answer);
//   if (!reply.decoded()) co_return err(gateway::status_text("删除 API 密钥失败：", reply.status));
//   if (!reply.ok()) co_return err(reply.failure_text(gateway::status_text("删除 API 密钥失败：", reply.status)));
//
// Replies that are not this envelope (wallet payment and redemption replies, bare numbers) keep
// their own readers but use is_2xx, status_text and message_or from here.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/http_client.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace qv::gateway {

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

// ---- judging an answer ---------------------------------------------------------------------

inline bool is_2xx(int status) { return status >= 200 && status <= 299; }

// `message` as sent (even empty) when there is one, else `fallback`.
inline std::string message_or(std::optional<std::string> message, std::string fallback) {
  return message ? std::move(*message) : std::move(fallback);
}

// An answer judged without texts: whether its body is the envelope, and whether it is usable.
template <class T>
struct Judged {
  int status = 0;
  std::optional<ApiResponse<T>> envelope;  // absent: no body, or a body that is not the envelope

  bool decoded() const { return envelope.has_value(); }
  // Status 2xx and `success` true.
  bool ok() const { return envelope && is_2xx(status) && envelope->success; }
  // The failure text of a decoded answer: its message, else `fallback`.
  std::string failure_text(std::string fallback) const {
    return message_or(envelope ? envelope->message : std::nullopt, std::move(fallback));
  }
};

template <class T>
Judged<T> judge(const HttpResponse& answer, const PayloadReader<T>& read);

// With free-form data, and that data as an nlohmann value (null when absent).
using Reply = Judged<json::Node>;
Reply judge(const HttpResponse& answer);
json::Json data_json(const Reply& reply);

// Judges an answer of send_with_retry, first rule that applies: a 429 (still limited after the
// retries) gives kRateLimitedText; no body, or a body that is not such an envelope, gives
// undecodable_text whatever the status; a status outside 2xx gives the envelope's message, else
// status_failure_text; otherwise the envelope, whatever `success` says (check_success is next).
template <class T>
Result<ApiResponse<T>> decode_api_answer(const HttpResponse& answer, const PayloadReader<T>& read);

// The success rule: `success` false fails with `message` when present (even empty), else
// kRequestFailedText.
template <class T>
Status check_success(const ApiResponse<T>& envelope);

// decode_api_answer, then check_success: the envelope of a usable answer.
template <class T>
Result<ApiResponse<T>> accepted_answer(const HttpResponse& answer, const PayloadReader<T>& read);

// ---- texts ---------------------------------------------------------------------------------

// "502 Bad Gateway"; a code without a standard phrase: "599 <unknown status code>".
std::string http_status_text(int status);
// The standard reason phrase, or empty when the code has none.
std::string_view reason_phrase(int status);
// "{lead}HTTP {status text}", e.g. "请求失败：HTTP 403 Forbidden".
std::string status_text(std::string_view lead, int status);

inline constexpr std::string_view kRateLimitedText = "请求过于频繁，已自动重试但仍被限流，请稍后再试。";
inline constexpr std::string_view kRequestFailedText = "请求失败。";

// "Quenvara 返回了无法解析的响应：HTTP {status text}"
std::string undecodable_text(int status);
// "请求失败：HTTP {status text}"
std::string status_failure_text(int status);

// Wraps a fixed text as a command's failure.
inline Error error_result(std::string_view text) { return err(std::string(text)); }
// "{lead}{detail}": a failure from further down under a command's own lead.
inline Error error_with_lead(std::string_view lead, std::string_view detail) {
  return err(std::string(lead) + std::string(detail));
}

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
Judged<T> judge(const HttpResponse& answer, const PayloadReader<T>& read) {
  Judged<T> out;
  out.status = answer.status;
  if (!answer.body) return out;
  if (auto env = read_envelope<T>(*answer.body, read)) out.envelope = std::move(*env);
  return out;
}

template <class T>
Result<ApiResponse<T>> decode_api_answer(const HttpResponse& answer, const PayloadReader<T>& read) {
  if (answer.status == 429) return error_result(kRateLimitedText);
  Judged<T> reply = judge(answer, read);
  if (!reply.decoded()) return err(undecodable_text(reply.status));
  if (!is_2xx(reply.status)) return err(reply.failure_text(status_failure_text(reply.status)));
  return std::move(*reply.envelope);
}

template <class T>
Status check_success(const ApiResponse<T>& envelope) {
  if (envelope.success) return {};
  return err(message_or(envelope.message, std::string(kRequestFailedText)));
}

template <class T>
Result<ApiResponse<T>> accepted_answer(const HttpResponse& answer, const PayloadReader<T>& read) {
  auto env = decode_api_answer(answer, read);
  if (!env) return env;
  if (auto ok = check_success(*env); !ok) return ok.take_error();
  return env;
}

}  // namespace qv::gateway
