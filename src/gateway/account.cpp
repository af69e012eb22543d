/*
 * Reads the signed-in user's record and performs the sign-in, each as a chain of client,
 * send_with_retry and accepted_answer in which the first failure ends the coroutine with its
 * error. Signing in makes two calls in order on one client: the first yields the user, the second
 * the token, which needs the first call's id as well as its cookies. A result is returned only
 * when both have succeeded.
 */
#include "gateway/account.hpp"

#include "support/text.hpp"

namespace qv::gateway {

asio::awaitable<Result<UserProfile>> fetch_user_self(ApiSession session) {
  auto client = build_http_client();
  if (!client) co_return client.take_error();
  auto answer = co_await send_with_retry(*client, session_request(Method::Get, session, "/api/user/self"));
  if (!answer) co_return answer.take_error();
  auto env = accepted_answer<UserProfile>(*answer, read_user_profile);
  if (!env) co_return env.take_error();
  // An accepted answer may still have missing or null data, so this check has to come before the
  // dereference below.
  if (!env->data) co_return error_result("授权令牌验证失败。");
  co_return std::move(*env->data);
}

namespace {

// The login body: {"password":...,"username":...} with the account trimmed, compact.
std::string login_body(std::string_view account, std::string_view password) {
  json::Json body = json::Json::object();  // keys in ascending order: password, username
  body["password"] = std::string(password);
  body["username"] = text::trimmed(account);
  return json::dump_compact(body);
}

}  // namespace

asio::awaitable<Result<LoginResult>> login_with_account(std::string api_base_url, std::string account,
                                                        std::string password) {
  const std::string base = normalize_base_url(api_base_url);
  auto client = build_login_client();
  if (!client) co_return client.take_error();

  HttpRequest login;
  login.method = Method::Post;
  login.url = base + "/api/user/login?turnstile=";
  set_json_body(login, login_body(account, password));
  auto login_answer = co_await send_with_retry(*client, std::move(login));
  if (!login_answer) co_return login_answer.take_error();
  auto login_env = accepted_answer<LoginData>(*login_answer, read_login_data);
  if (!login_env) co_return login_env.take_error();
  if (!login_env->data) co_return error_result("登录成功，但响应中缺少用户信息。");
  // d refers into login_env, so the moves below empty the decoded answer, which nothing reads
  // afterwards.
  LoginData& d = *login_env->data;
  // An absent flag counts as false. Testing it before the id means that an account with two-step
  // verification gets this message even if the answer has no id.
  if (d.require_2fa.value_or(false)) co_return error_result("当前账号启用了两步验证，桌面端暂未支持 2FA 登录。");
  if (!d.id) co_return error_result("登录成功，但响应中缺少用户 ID。");

  LoginResult result;
  UserProfile& u = result.user;
  u.id = *d.id;
  // The server's name wins; the fallback is trimmed the same way as the name that login_body sent.
  u.username = d.username ? std::move(*d.username) : text::trimmed(account);
  u.display_name = std::move(d.display_name);
  u.email = std::move(d.email);
  u.role = d.role;
  u.group = std::move(d.group);
  u.quota = d.quota;
  u.used_quota = d.used_quota;
  u.request_count = d.request_count;
  u.aff_quota = d.aff_quota;
  u.aff_history_quota = d.aff_history_quota;
  u.aff_count = d.aff_count;

  // The token call rides on the web session that the login answer opened (its cookies).
  HttpRequest token;
  token.method = Method::Get;
  token.url = base + "/api/user/token";
  // No Authorization header here: the token is what this call is meant to obtain.
  token.set_header("New-Api-User", std::to_string(u.id));
  auto token_answer = co_await send_with_retry(*client, std::move(token));
  if (!token_answer) co_return token_answer.take_error();
  auto token_env = accepted_answer<std::string>(*token_answer, read_text_payload);
  if (!token_env) co_return token_env.take_error();
  if (!token_env->data) co_return error_result("登录成功，但授权令牌生成失败。");
  result.token = std::move(*token_env->data);
  co_return result;
}

json::Ordered login_result_to_json(const LoginResult& result) {
  json::Ordered o = json::Ordered::object();
  o["token"] = result.token;
  o["user"] = user_profile_to_json(result.user);
  return o;
}

}  // namespace qv::gateway
