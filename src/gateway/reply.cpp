/*
 * Judges gateway answers and words their failures. The strict path parses the body as an envelope
 * through read_envelope_node and then applies the status and success rules, either with the
 * standard texts (accepted_answer) or with a command's own (accepted_data). lenient_answer does
 * the same for looser replies, with LenientRules deciding what counts as readable and accepted.
 * Both accepted_data and lenient_answer first settle whether the body can be read, and only then
 * look at status and success, so a refusal can carry the server's own message. Failure texts that
 * name a status are built by status_text.
 */
#include "gateway/reply.hpp"

#include <set>

#include "support/text.hpp"

namespace qv::gateway {

Result<ApiResponse<json::Node>> read_envelope_node(const json::Node& root) {
  if (!root.is_object()) return err("the envelope is not an object");
  ApiResponse<json::Node> out;
  bool has_success = false;
  std::set<std::string_view> seen;
  for (const auto& [key, value] : root.members) {
    // Checked for unknown keys as well, and before the null shortcuts below, so `message` given as
    // null and then as a string still fails.
    if (!seen.insert(key).second) return err("duplicate field `" + key + "`");
    if (key == "success") {
      if (!value.is_bool()) return err("`success` is not a boolean");
      out.success = value.boolean;
      has_success = true;
    } else if (key == "message") {
      if (value.is_null()) continue;
      if (!value.is_string()) return err("`message` is not a string");
      out.message = value.text;
    } else if (key == "data") {
      if (value.is_null()) continue;
      out.data = value;
    }
  }
  // Absence is tracked apart from the value because `out.success` is already false by default;
  // without the flag, an object with no `success` would pass as an ordinary refusal.
  if (!has_success) return err("missing field `success`");
  return out;
}

// Accepts whatever it is given. read_envelope calls a reader only for data that is present and not
// null, so an absent payload stays absent instead of becoming a null node.
Result<json::Node> read_any_payload(const json::Node& value) { return value; }

Result<std::string> read_text_payload(const json::Node& value) {
  if (!value.is_string()) return err("expected a string, found " + value.describe());
  return value.text;
}

Result<ApiEnvelope> accepted_answer(const HttpResponse& answer) {
  // The explicit template argument is needed: T cannot be deduced from a plain function name
  // passed where a std::function is expected.
  return accepted_answer<json::Node>(answer, read_any_payload);
}

Result<json::Json> accepted_data(const HttpResponse& answer, const AnswerTexts& texts) {
  std::optional<ApiEnvelope> env;
  if (answer.body) {
    // The reader's error detail is dropped here; an unreadable envelope and a body that never
    // arrived both leave `env` empty and get the same text.
    if (auto read = read_envelope<json::Node>(*answer.body, read_any_payload)) env = std::move(*read);
  }
  if (!env) return err(status_text(texts.undecodable_lead, answer.status));
  // Either condition refuses, so the refused text can name a successful status: with the lead "删除
  // API 密钥失败：", a 200 whose `success` is false and which has no message gives "删除 API 密钥失败：HTTP
  // 200 OK".
  if (!is_2xx(answer.status) || !env->success) {
    std::string refused =
        texts.refused_text.empty() ? status_text(texts.refused_lead, answer.status) : std::string(texts.refused_text);
    return err(message_or(std::move(env->message), std::move(refused)));
  }
  return json::to_json_or_null(env->data);
}

namespace {

// A string or null; anything else makes the reply unreadable.
bool read_optional_text(const json::Node* n, std::optional<std::string>& out) {
  // A null pointer means the member was not found and is treated like a JSON null: `out` stays
  // empty and the read goes on.
  if (!n || n->is_null()) return true;
  if (!n->is_string()) return false;
  out = n->text;
  return true;
}

std::optional<LenientReply> read_lenient_reply(std::string_view body, const LenientRules& rules) {
  auto parsed = json::parse(body);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const json::Node& root = *parsed;
  for (std::string_view key : {"success", "message", "data", "url"}) {
    // Only the members this reader uses are checked for repeats, unlike the strict envelope, and
    // `url` only when the rules ask for it. This has to come before the lookups below, which each
    // take a single member.
    if ((key != "url" || rules.url) && root.count(key) > 1) return std::nullopt;
  }
  LenientReply out;
  if (const auto* n = root.find("success")) {
    if (!n->is_bool()) return std::nullopt;
    out.success = n->boolean;
  }
  if (!read_optional_text(root.find("message"), out.message)) return std::nullopt;
  if (rules.url && !read_optional_text(root.find("url"), out.url)) return std::nullopt;
  if (const auto* n = root.find("data"); n && !n->is_null()) {
    // The check never sees null data, so a `data_ok` function need not handle it, and null data
    // cannot make the reply unreadable.
    if (rules.data_ok && !rules.data_ok(*n)) return std::nullopt;
    out.data = *n;
  }
  return out;
}

}  // namespace

Result<LenientReply> lenient_answer(const HttpResponse& answer, const LenientRules& rules) {
  std::optional<LenientReply> reply;
  if (answer.body) reply = read_lenient_reply(*answer.body, rules);
  if (!reply) return err(status_text(rules.unreadable_lead, answer.status));
  // The success word counts even when `success` is missing or false: with the rule on, a 200
  // carrying only the message "Success" is accepted. The result is computed before the message is
  // moved out below.
  const bool accepted =
      reply->success || (rules.success_word && reply->message && text::iequals_ascii(*reply->message, "success"));
  if (!is_2xx(answer.status) || !accepted) {
    return err(message_or(std::move(reply->message), status_text(rules.refused_lead, answer.status)));
  }
  // The move is spelled out because `*reply` is not a plain local variable, so returning it would
  // copy the data node.
  return std::move(*reply);
}

namespace {

// The standard reason phrase, or empty when the code has none.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string http_status_text(int status) {
  std::string code = std::to_string(status);
  std::string_view phrase = reason_phrase(status);
  // A status absent from the table keeps its number, so the user still sees which code came back.
  return code + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

}  // namespace

std::string status_text(std::string_view lead, int status) {
  // Nothing is inserted between the lead and "HTTP", so a lead must bring its own closing
  // punctuation or space.
  return std::string(lead) + "HTTP " + http_status_text(status);
}

std::string undecodable_text(int status) { return status_text(kUndecodableLead, status); }

std::string status_failure_text(int status) { return status_text("请求失败：", status); }

}  // namespace qv::gateway
