#pragma once
// How a gateway answer is judged, in one place: the envelope, the status and success rules, and
// the failure texts that every command shows. Each request of a command makes one call here:
//
//   // The standard rule and its texts, final for the user (typed, or free-form data):
//   auto env = gateway::accepted_answer(*answer, reader);
//   if (!env) co_return env.take_error();
//
//   // The command's own texts: "{lead}HTTP {status}" unless the envelope carries a message:
//   auto data = gateway::accepted_data(*answer, "删除 API 密钥失败：");
//
//   // A reply that is not strictly the envelope (wallet redemption and payment orders):
//   auto reply = gateway::lenient_answer(*answer, rules);
//
// Bare replies (the price quote) keep their own reader but use is_2xx and status_text.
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

// The standard rule, first rule that applies: a 429 (still limited after the retries) gives
// kRateLimitedText; no body, or a body that is not the envelope, gives undecodable_text whatever
// the status; a status outside 2xx gives the envelope's message, else status_failure_text;
// otherwise the envelope, whatever `success` says. This is how send_api_request reads.
template <class T>
Result<ApiResponse<T>> decode_api_answer(const HttpResponse& answer, const PayloadReader<T>& read);

// decode_api_answer, then the success rule: `success` false fails with `message` when present
// (even empty), else kRequestFailedText.
template <class T>
Result<ApiResponse<T>> accepted_answer(const HttpResponse& answer, const PayloadReader<T>& read);
// The same with free-form data.
Result<ApiEnvelope> accepted_answer(const HttpResponse& answer);

// The texts of a command that words its failures itself.
struct AnswerTexts {
  std::string_view undecodable_lead;  // "{lead}HTTP {status}": no body, or not the envelope
  std::string_view refused_lead;      // "{lead}HTTP {status}": refused without a message
  std::string_view refused_text = {};  // when set, the whole text of such a refusal instead
};

// The lead rule: an answer whose body is not the envelope fails with the undecodable text
// (a 429 included); one with a status outside 2xx or `success` false fails with its `message`
// as sent (even empty), else the refused text; otherwise its data as an nlohmann value (null
// when absent).
Result<json::Json> accepted_data(const HttpResponse& answer, const AnswerTexts& texts);
// Both texts "{lead}HTTP {status}".
inline Result<json::Json> accepted_data(const HttpResponse& answer, std::string_view lead) {
  return accepted_data(answer, AnswerTexts{lead, lead});
}

// A reply read leniently: a JSON object in which `success` is a boolean (missing: false),
// `message` and `url` a string or null, `data` anything the rules' data check accepts or null;
// none of these given twice; any other member skipped.
struct LenientReply {
  bool success = false;
  std::optional<std::string> message;  // absent when missing or null
  std::optional<json::Node> data;      // absent when missing or null
  std::optional<std::string> url;      // read only with LenientRules::url
};

struct LenientRules {
  std::string_view unreadable_lead;  // "{lead}HTTP {status}": no body, or not such a reply
  std::string_view refused_lead;     // "{lead}HTTP {status}": refused without a message
  bool url = false;                  // a top-level `url` is part of the reply
  bool success_word = false;         // a `message` "success" (any letter case) also accepts
  bool (*data_ok)(const json::Node&) = nullptr;  // null: any data
};

// The lenient rule: an unreadable reply fails with the unreadable text; one with a status
// outside 2xx or not accepted (`success`, or the success word) fails with its `message` as sent,
// else the refused text; otherwise the reply.
Result<LenientReply> lenient_answer(const HttpResponse& answer, const LenientRules& rules);

// ---- texts ---------------------------------------------------------------------------------

// "{lead}HTTP {code} {phrase}", e.g. "请求失败：HTTP 403 Forbidden"; a code without a standard
// phrase: "HTTP 599 <unknown status code>".
std::string status_text(std::string_view lead, int status);

inline constexpr std::string_view kRateLimitedText = "请求过于频繁，已自动重试但仍被限流，请稍后再试。";
inline constexpr std::string_view kRequestFailedText = "请求失败。";

// "Quenvara 返回了无法解析的响应：HTTP {status text}"
inline constexpr std::string_view kUndecodableLead = "Quenvara 返回了无法解析的响应：";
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
Result<ApiResponse<T>> decode_api_answer(const HttpResponse& answer, const PayloadReader<T>& read) {
  if (answer.status == 429) return error_result(kRateLimitedText);
  if (!answer.body) return err(undecodable_text(answer.status));
  auto env = read_envelope<T>(*answer.body, read);
  if (!env) return err(undecodable_text(answer.status));
  if (!is_2xx(answer.status)) return err(message_or(std::move(env->message), status_failure_text(answer.status)));
  return env;
}

template <class T>
Result<ApiResponse<T>> accepted_answer(const HttpResponse& answer, const PayloadReader<T>& read) {
  auto env = decode_api_answer(answer, read);
  if (env && !env->success) return err(message_or(std::move(env->message), std::string(kRequestFailedText)));
  return env;
}

}  // namespace qv::gateway
