// The API-key commands and the three dashboard summaries. Every command builds its own client,
// sends strictly one request after another, and turns each failure into one text for the user.
#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keys/commands.hpp"
#include "gateway/client.hpp"
#include "gateway/reply.hpp"
#include "keys/performance.hpp"
#include "keys/support_info.hpp"
#include "keys/token_records.hpp"
#include "keys/usage.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace qv::keys {

namespace {

using command::Args;
using command::ArgKind;
using command::CommandResult;
using gateway::ApiSession;
using gateway::Method;

constexpr std::string_view kEmptyKeyIdText = "API 密钥 ID 为空。";
// Used by settled_key_name when the given name is blank, for new keys and for renames alike.
constexpr std::string_view kDefaultKeyName = "monitor";
constexpr std::size_t kMaxKeyNameChars = 50;

// The separator goes only between parts: one part comes back unchanged, and an empty list gives an
// empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// ---- key ids in paths ------------------------------------------------------------------------

// A key id names exactly one path segment: "." and ".." would climb out of /api/token/, so they
// are refused like an empty id.
bool usable_key_id(std::string_view id) { return !text::is_blank(id) && id != "." && id != ".."; }

// Every byte but the unreserved ones is percent-encoded, so "/", "?", "#" and "%" in an id can
// never reach another path or a query of the gateway.
std::string path_segment(std::string_view id) { return url::percent_encode(id); }

// Callers must check the id with usable_key_id first, because encoding leaves "." unchanged and
// ".." would still act as a path step. The tail is appended unencoded and so must be literal text:
// id "a/b" with tail "/key" gives "/api/token/a%2Fb/key".
std::string token_path(std::string_view id, std::string_view tail = {}) {
  return "/api/token/" + path_segment(id) + std::string(tail);
}

// ---- listing --------------------------------------------------------------------------------

struct ListTexts {
  std::string_view undecodable_lead;  // followed by "HTTP {status}"
  std::string_view all_failed_lead;   // followed by the joined failures
};

// The first candidate that was accepted, with its payload. The endpoint is passed on in the
// command's reply, so the caller can see which path served the data.
struct ListAnswer {
  std::string endpoint;
  json::Json data;
};

// Tries the candidate paths in order until one gives a usable reply. A send failure ends the
// command at once; other failures are collected and reported together.
asio::awaitable<Result<ListAnswer>> first_answering(const ApiSession& session,
                                                    std::span<const std::string_view> candidates,
                                                    ListTexts texts) {
  // One client serves all candidates of this call.
  auto client = gateway::build_http_client();
  if (!client) co_return client.take_error();
  std::vector<std::string> failures;
  for (std::string_view path : candidates) {
    auto answer = co_await gateway::send_with_retry(*client, gateway::session_request(Method::Get, session, path));
    // Leaving here also drops the refusals collected from earlier candidates; the user sees only
    // the send error.
    if (!answer) co_return answer.take_error();
    // The path opens each refusal text, which keeps the failures apart once they are joined.
    const std::string refused_lead = std::string(path) + " 返回 ";
    auto data = gateway::accepted_data(*answer, gateway::AnswerTexts{texts.undecodable_lead, refused_lead});
    // The first accepted payload wins, and the candidates after it are never requested.
    if (data) co_return ListAnswer{std::string(path), std::move(*data)};
    failures.push_back(std::move(data).error());
  }
  // Reached only when each candidate was answered but not accepted. Two refusals A and B read as
  // the lead, then "A；B".
  co_return err(std::string(texts.all_failed_lead) + joined(failures, "；"));
}

asio::awaitable<CommandResult> list_api_tokens(Args args) {
  const ApiSession session = args.session();
  // The order matters: the search path is asked only if the plain list was not accepted. Static
  // storage keeps the span and the views valid while the awaited coroutine is suspended.
  static constexpr std::string_view kCandidates[] = {"/api/token/", "/api/token/search"};
  static constexpr ListTexts kTexts{gateway::kUndecodableLead, "API 密钥读取失败："};
  auto answer = co_await first_answering(session, kCandidates, kTexts);
  if (!answer) co_return answer.take_error();
  json::Ordered tokens = json::Ordered::array();
  // Items pass through collect_tokens before conversion, so the reply is built from TokenSummary
  // records and not from the gateway's raw JSON.
  for (const TokenSummary& t : collect_tokens(token_list_items(answer->data))) tokens.push_back(token_summary_to_json(t));
  json::Ordered out = json::Ordered::object();
  out["endpoint"] = answer->endpoint;
  out["tokens"] = std::move(tokens);
  co_return out;
}

asio::awaitable<CommandResult> list_token_groups(Args args) {
  const ApiSession session = args.session();
  static constexpr std::string_view kCandidates[] = {"/api/user/self/groups", "/api/user/groups"};
  static constexpr ListTexts kTexts{"Quenvara 返回了无法解析的分组响应：", "分组读取失败："};
  auto answer = co_await first_answering(session, kCandidates, kTexts);
  if (!answer) co_return answer.take_error();
  // Parsing and normalising come before the sort, so the names being ordered are the ones that go
  // out in the reply.
  std::vector<TokenGroup> groups = normalize_groups(parse_groups(answer->data));
  sort_token_groups_by_name(groups);
  json::Ordered list = json::Ordered::array();
  for (const TokenGroup& g : groups) list.push_back(token_group_to_json(g));
  json::Ordered out = json::Ordered::object();
  out["endpoint"] = answer->endpoint;
  out["groups"] = std::move(list);
  co_return out;
}

// ---- creating and revealing -----------------------------------------------------------------

std::string settled_key_name(std::string_view name) {
  // Trimming comes first, so a name of only white space becomes the default and outer white space
  // does not use up the 50 characters.
  const std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return std::string(kDefaultKeyName);
  return std::string(text::take_chars(trimmed, kMaxKeyNameChars));
}

// Fills the record's key and display form from the gateway's reveal endpoint.
asio::awaitable<Status> fetch_token_key(gateway::HttpClient& client, const ApiSession& session, TokenSummary& record) {
  // Checked here as well as in get_api_token_key, because create_api_token passes in an id taken
  // from a gateway reply without checking it itself.
  if (!usable_key_id(record.id)) co_return gateway::error_result(kEmptyKeyIdText);
  constexpr std::string_view kFailed = "读取 API 密钥内容失败。";
  constexpr std::string_view kFailedLead = "读取 API 密钥内容失败：";
  auto answer =
      co_await gateway::send_with_retry(client, gateway::session_request(Method::Post, session, token_path(record.id, "/key")));
  // The sender's own text is replaced by a fixed one, whereas an answer that is not accepted,
  // handled below, keeps the error made by accepted_data.
  if (!answer) co_return gateway::error_result(kFailed);
  auto data = gateway::accepted_data(*answer, kFailedLead);
  if (!data) co_return data.take_error();
  auto key = extract_token_key(*data);
  if (!key) co_return gateway::error_result(kFailed);
  // The masked form must be made before the next line moves the key out. The record is touched
  // only from here on, so any earlier failure leaves it as it was.
  record.key_masked = mask_key(*key);
  record.key = std::move(*key);
  co_return Status{};
}

// g++ 12 inlines the allocation of Asio's coroutine frame (its thread-local cache, else
// aligned_alloc) into a few of these coroutines but not the release (the frame's operator delete,
// which frees the same way), and then warns that the two do not match (-Wmismatched-new-delete).
// They are Asio's own pair and do match: a known false positive, silenced around exactly the
// coroutines where it fires.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<CommandResult> create_api_token(Args args) {
  const ApiSession session = args.session();
  // This settled form is used twice: it is sent in the body and later compared with the names in
  // the list. Comparing the raw argument instead would miss a key whose name was trimmed, cut or
  // defaulted.
  const std::string name = settled_key_name(args.text("name"));
  // An absent group and a blank one both become "", which is sent as such and later means that the
  // record keeps its own group.
  const std::string group = text::trimmed(args.opt_text("group").value_or(""));

  auto client = gateway::build_http_client();
  if (!client) co_return client.take_error();

  // Members in ascending byte order of their names, as json::Json keeps them.
  const json::Json body = {{"allow_ips", ""},     {"cross_group_retry", false},    {"expired_time", -1},
                           {"group", group},      {"model_limits", ""},            {"model_limits_enabled", false},
                           {"name", name},        {"remain_quota", 0},             {"unlimited_quota", true}};
  auto create = gateway::session_request(Method::Post, session, "/api/token/");
  // The body has to be attached before the request is moved into the sender below.
  gateway::set_json_body(create, json::dump_compact(body));
  auto created = co_await gateway::send_with_retry(*client, std::move(create));
  if (!created) co_return created.take_error();
  auto data = gateway::accepted_data(*created, gateway::AnswerTexts{gateway::kUndecodableLead, "API 密钥创建失败："});
  if (!data) co_return data.take_error();

  // Stays empty in two cases, a null payload and one that parse_token cannot read. Both lead to
  // the lookup in the list.
  std::optional<TokenSummary> record;
  if (!data->is_null()) record = parse_token(*data);
  if (!record) {
    // The creation reply did not carry the key: look for its name on the list's first page.
    constexpr std::string_view kReadBackFailed = "API 密钥已创建，但读取新密钥失败。";
    // The key exists on the gateway by now, so a failed send is reported as a failed read-back and
    // not as a failed creation.
    auto listed = co_await gateway::send_with_retry(
        *client, gateway::session_request(Method::Get, session, "/api/token/?p=1&size=20"));
    if (!listed) co_return gateway::error_result(kReadBackFailed);
    auto list = gateway::accepted_data(*listed, gateway::AnswerTexts{"API 密钥已创建，但 Quenvara 返回了无法解析的响应：", {}, kReadBackFailed});
    if (!list) co_return list.take_error();
    for (const json::Json& item : token_list_items(*list)) {
      auto t = parse_token(item);
      // The match is exact and case-sensitive, against the settled name. Items that do not parse
      // are skipped and do not end the search.
      if (t && t->name == name) {
        record = std::move(t);
        break;
      }
    }
    // Only one page is requested, so a key that is not among its items ends the command here,
    // although it was created.
    if (!record) co_return gateway::error_result("API 密钥已创建，但没有在列表中找到新密钥。");
  }

  // Both sources of the record meet here: its id selects the key to reveal, whether it came from
  // the creation reply or from the list.
  if (auto revealed = co_await fetch_token_key(*client, session, *record); !revealed) co_return revealed.take_error();
  // A requested group overrides what the gateway reported; without one, the record's own group
  // stays in the reply.
  if (!group.empty()) record->group = group;
  co_return token_summary_to_json(*record);
}
#pragma GCC diagnostic pop

asio::awaitable<CommandResult> get_api_token_key(Args args) {
  const ApiSession session = args.session();
  const std::string id = text::trimmed(args.text("tokenId"));
  auto client = gateway::build_http_client();
  if (!client) co_return client.take_error();
  if (!usable_key_id(id)) co_return gateway::error_result(kEmptyKeyIdText);
  // Serves only as a carrier: fetch_token_key reads nothing but the id and fills in the key and
  // its masked form.
  TokenSummary record;
  record.id = id;
  if (auto revealed = co_await fetch_token_key(*client, session, record); !revealed) co_return revealed.take_error();
  // The reply is the bare key as a JSON string, without the masked form or an enclosing object.
  co_return json::Ordered(record.key);
}

// ---- editing --------------------------------------------------------------------------------

struct EditTexts {
  std::string_view write_lead;    // "…失败：", followed by the sender's text or "HTTP {status}"
  std::string_view bad_reply;     // the write succeeded but no key can be built
};

// Reads the key object, sets one member, writes the whole object back (members sorted), and
// returns the key as the reply (or, failing that, the object sent) describes it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame: see create_api_token
asio::awaitable<Result<TokenSummary>> edit_token(const ApiSession& session, const std::string& id,
                                                 std::string_view member, const std::string& value,
                                                 const EditTexts& texts) {
  // The id must already have passed usable_key_id, as both callers ensure. They also pass the
  // value in its final trimmed form, since it is written here unchanged.
  auto client = gateway::build_http_client();
  if (!client) co_return client.take_error();

  constexpr std::string_view kReadLead = "读取 API 密钥配置失败：";
  auto read = co_await gateway::send_with_retry(*client, gateway::session_request(Method::Get, session, token_path(id)));
  // Read failures carry their own lead, distinct from the write lead, so the text shows that the
  // command stopped before anything was written.
  if (!read) co_return gateway::error_with_lead(kReadLead, read.error());
  auto read_data = gateway::accepted_data(*read, kReadLead);
  if (!read_data) co_return read_data.take_error();
  json::Json object = std::move(*read_data);
  // Setting a member by name needs an object. Null, a list or plain text ends the command here,
  // before the write.
  if (!object.is_object()) co_return gateway::error_result("API 密钥配置格式不正确。");

  // Replaces the member or adds it if absent. The other members stay as they were read, which
  // matters because the whole object is sent back and not just the change.
  object[std::string(member)] = value;
  // Unlike the read, this path carries no id; the body is the only part of the request that is
  // built from the key.
  auto write = gateway::session_request(Method::Put, session, "/api/token/");
  gateway::set_json_body(write, json::dump_compact(object));
  auto written = co_await gateway::send_with_retry(*client, std::move(write));
  if (!written) co_return gateway::error_with_lead(texts.write_lead, written.error());
  auto data = gateway::accepted_data(*written, texts.write_lead);
  if (!data) co_return data.take_error();

  std::optional<TokenSummary> token;
  if (!data->is_null()) token = parse_token(*data);
  // The fallback works because the object was only serialised above, not moved, and already holds
  // the new value.
  if (!token) token = parse_token(object);
  if (!token) co_return gateway::error_result(texts.bad_reply);
  co_return std::move(*token);
}
#pragma GCC diagnostic pop

asio::awaitable<CommandResult> update_api_token_group(Args args) {
  const ApiSession session = args.session();
  const std::string id = text::trimmed(args.text("tokenId"));
  // A blank group is not refused: it is written as "".
  const std::string group = text::trimmed(args.text("group"));
  if (!usable_key_id(id)) co_return gateway::error_result(kEmptyKeyIdText);
  auto token = co_await edit_token(session, id, "group", group,
                                   {"更新 API 密钥分组失败：", "API 密钥分组已更新，但响应格式不正确。"});
  if (!token) co_return token.take_error();
  // The reply shows the group that was sent, even if the gateway's answer still describes the key
  // with another one.
  token->group = group;
  co_return token_summary_to_json(*token);
}

asio::awaitable<CommandResult> update_api_token_name(Args args) {
  const ApiSession session = args.session();
  const std::string id = text::trimmed(args.text("tokenId"));
  // The same rule as at creation: a blank name renames the key to "monitor", and a long one is cut
  // to 50 characters.
  const std::string name = settled_key_name(args.text("name"));
  if (!usable_key_id(id)) co_return gateway::error_result(kEmptyKeyIdText);
  auto token = co_await edit_token(session, id, "name", name,
                                   {"更新 API 密钥名称失败：", "API 密钥名称已更新，但响应格式不正确。"});
  if (!token) co_return token.take_error();
  // As with the group, the name that was sent overrides the one parsed from the answer.
  token->name = name;
  co_return token_summary_to_json(*token);
}

asio::awaitable<CommandResult> delete_api_token(Args args) {
  const ApiSession session = args.session();
  const std::string id = text::trimmed(args.text("tokenId"));
  // Must come before the path is built: a blank id would aim the DELETE at "/api/token/" itself or
  // at a segment of encoded white space.
  if (!usable_key_id(id)) co_return gateway::error_result(kEmptyKeyIdText);
  auto client = gateway::build_http_client();
  if (!client) co_return client.take_error();
  constexpr std::string_view kLead = "删除 API 密钥失败：";
  auto answer = co_await gateway::send_with_retry(*client, gateway::session_request(Method::Delete, session, token_path(id)));
  if (!answer) co_return gateway::error_with_lead(kLead, answer.error());
  // Only acceptance counts; whatever payload comes with it is ignored.
  if (auto data = gateway::accepted_data(*answer, kLead); !data) co_return data.take_error();
  // Success has nothing to return, so the reply is JSON null.
  co_return json::Ordered(nullptr);
}

// ---- dashboard summaries --------------------------------------------------------------------

asio::awaitable<CommandResult> recent_usage_summary(Args args) {
  const ApiSession session = args.session();
  auto client = gateway::build_http_client();
  if (!client) co_return client.take_error();

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, and no meaningful windows can be derived from
  // it.
  if (since_epoch.count() < 0) co_return gateway::error_result("系统时间异常，无法计算近 24 小时窗口。");
  // Read once, before the loop, so that all windows refer to the same moment although the requests
  // run one after another and take time. Fractions of a second are dropped.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();

  const gateway::PayloadReader<std::int64_t> reader = read_usage_stat;
  std::vector<UsagePoint> points;
  points.reserve(kUsageBuckets);
  // One request per window, and the points keep the order of the windows. Any failure ends the
  // command and discards the points gathered so far, so a summary never covers only some of the
  // windows.
  for (const UsageWindow& w : usage_windows(now)) {
    const std::string path = "/api/log/self/stat?type=2&start_timestamp=" + std::to_string(w.start) +
                             "&end_timestamp=" + std::to_string(w.end);
    auto answer = co_await gateway::send_with_retry(*client, gateway::session_request(Method::Get, session, path));
    if (!answer) co_return answer.take_error();
    auto env = gateway::accepted_answer(*answer, reader);
    if (!env) co_return env.take_error();
    // An accepted answer can still lack data. It is treated as a failure, because a zero in its
    // place would look like a window without use.
    if (!env->data) co_return gateway::error_result("用量接口响应中缺少统计数据。");
    points.push_back(usage_point(w, *env->data));
  }
  co_return usage_summary_to_json(summarize_usage(std::move(points)));
}

asio::awaitable<CommandResult> performance_health_summary(Args args) {
  const ApiSession session = args.session();
  auto client = gateway::build_http_client();
  if (!client) co_return client.take_error();
  auto answer = co_await gateway::send_with_retry(
      *client, gateway::session_request(Method::Get, session, "/api/perf-metrics/summary?hours=24"));
  if (!answer) co_return answer.take_error();
  // With this reader, env->data holds decoded models and not raw JSON, so the strict rules of
  // read_perf_summary apply before any mean is taken.
  const gateway::PayloadReader<std::vector<PerfMetricModel>> reader = read_perf_summary;
  auto env = gateway::accepted_answer(*answer, reader);
  if (!env) co_return env.take_error();
  // Stands in when the accepted answer has no data. Unlike the usage summary this is no error:
  // summarize_performance turns the empty list into zeros and no rows.
  const std::vector<PerfMetricModel> none;
  co_return perf_health_summary_to_json(summarize_performance(env->data ? *env->data : none));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame: see create_api_token
asio::awaitable<CommandResult> system_support_info(Args args) {
  // The base comes from an argument and not from a session, so the command needs no session. The
  // same normalised value prefixes both requests and the about link in the reply.
  const std::string base = gateway::normalize_base_url(args.text("apiBaseUrl"));
  auto client = gateway::build_http_client();
  if (!client) co_return client.take_error();

  // Both endpoints are public: no session headers go out.
  constexpr std::string_view kLead = "读取客服信息失败：";
  gateway::HttpRequest status_request;
  status_request.url = base + "/api/status";
  auto status_answer = co_await gateway::send_with_retry(*client, std::move(status_request));
  // The status answer is required: a failure to send or to accept it ends the command, unlike the
  // about request below.
  if (!status_answer) co_return gateway::error_with_lead(kLead, status_answer.error());
  auto status = gateway::accepted_answer(*status_answer);
  if (!status) co_return gateway::error_with_lead(kLead, status.error());
  // A payload that is not an object is no error either: build_support_info then uses the default
  // system name, false flags and empty status texts.
  const json::Json status_data = json::to_json_or_null(status->data);

  // The about text only adds contact details; any failure of it leaves them empty.
  std::string about;
  gateway::HttpRequest about_request;
  about_request.url = base + "/api/about";
  if (auto answer = co_await gateway::send_with_retry(*client, std::move(about_request))) {
    const gateway::PayloadReader<std::string> reader = gateway::read_text_payload;
    // Assigned only when decoding succeeded and a text is present. Otherwise it stays "", in which
    // digits_after and find_email find nothing.
    if (auto env = gateway::decode_api_answer(*answer, reader); env && env->data) about = std::move(*env->data);
  }
  co_return support_info_to_json(build_support_info(status_data, about, base));
}
#pragma GCC diagnostic pop

}  // namespace

// Ties each command name to its arguments and its coroutine. The argument names and kinds must
// agree with what the coroutine reads: "group" is optional for create_api_token, which calls
// opt_text, but plain text for update_api_token_group, which calls text.
std::vector<command::CommandRow> commands() {
  using command::kApiBaseUrl;
  using command::kSession;
  // Shared by the four rows that act on an existing key; their coroutines read it under exactly
  // this name.
  const command::ArgSpec token_id{"tokenId", ArgKind::Text};
  return {
      {"list_api_tokens", {kSession}, nullptr, list_api_tokens},
      {"list_token_groups", {kSession}, nullptr, list_token_groups},
      {"create_api_token",
       {kSession, {"name", ArgKind::Text}, {"group", ArgKind::OptText}},
       nullptr,
       create_api_token},
      {"update_api_token_name",
       {kSession, token_id, {"name", ArgKind::Text}},
       nullptr,
       update_api_token_name},
      {"update_api_token_group",
       {kSession, token_id, {"group", ArgKind::Text}},
       nullptr,
       update_api_token_group},
      {"delete_api_token", {kSession, token_id}, nullptr, delete_api_token},
      {"get_api_token_key", {kSession, token_id}, nullptr, get_api_token_key},
      {"recent_usage_summary", {kSession}, nullptr, recent_usage_summary},
      {"performance_health_summary", {kSession}, nullptr, performance_health_summary},
      {"system_support_info", {kApiBaseUrl}, nullptr, system_support_info},
  };
}

}  // namespace qv::keys
