#include "app/command_table.hpp"
#include "gateway/account.hpp"

namespace qv::gateway {
namespace {

using app::Args;
using app::ArgKind;
using app::CommandResult;

asio::awaitable<CommandResult> validate_auth_token(Args args) {
  ApiSession session{args.text(0), args.text(1), args.i64(2)};
  auto user = co_await fetch_user_self(std::move(session));
  if (!user) co_return user.take_error();
  co_return user_profile_to_json(*user);
}

asio::awaitable<CommandResult> login(Args args) {
  auto result = co_await login_with_account(args.text(0), args.text(1), args.text(2));
  if (!result) co_return result.take_error();
  co_return login_result_to_json(*result);
}

}  // namespace

std::vector<app::CommandRow> commands() {
  return {
      {"validate_auth_token", {app::kApiBaseUrl, app::kToken, app::kUserId}, nullptr, validate_auth_token},
      {"login_with_account",
       {app::kApiBaseUrl, {"account", ArgKind::Text}, {"password", ArgKind::Text}},
       nullptr,
       login},
  };
}

}  // namespace qv::gateway
