/*
 * Connects two command names to the account calls through a table of rows, each with its arguments
 * and handler. A handler unpacks the arguments, awaits the call and returns either its error or
 * its result as JSON.
 */
#include "gateway/commands.hpp"
#include "gateway/account.hpp"

namespace qv::gateway {
namespace {

using command::Args;
using command::ArgKind;
using command::CommandResult;
using command::kApiBaseUrl;
using command::kSession;

asio::awaitable<CommandResult> validate_auth_token(Args args) {
  auto user = co_await fetch_user_self(args.session());
  if (!user) co_return user.take_error();
  co_return user_profile_to_json(*user);
}

asio::awaitable<CommandResult> login(Args args) {
  // These names must match the arguments declared in the login_with_account row of commands().
  auto result = co_await login_with_account(args.text("apiBaseUrl"), args.text("account"), args.text("password"));
  if (!result) co_return result.take_error();
  co_return login_result_to_json(*result);
}

}  // namespace

std::vector<command::CommandRow> commands() {
  return {
      {"validate_auth_token", {kSession}, nullptr, validate_auth_token},
      {"login_with_account",
       {kApiBaseUrl, {"account", ArgKind::Text}, {"password", ArgKind::Text}},
       nullptr,
       login},
  };
}

}  // namespace qv::gateway
