#pragma once
// The account calls: reading the current user's record with a session, and signing in.
#include <string>

#include <asio/awaitable.hpp>

#include "gateway/client.hpp"
#include "gateway/records.hpp"

namespace qv::gateway {

// GET /api/user/self with the session headers, decoded strictly as a UserProfile.
asio::awaitable<Result<UserProfile>> fetch_user_self(ApiSession session);

struct LoginResult {
  std::string token;
  UserProfile user;
};

// The login call and the token call on one client with an in-memory cookie store.
asio::awaitable<Result<LoginResult>> login_with_account(std::string api_base_url, std::string account,
                                                        std::string password);

// {"token":...,"user":{12 members}}
json::Ordered login_result_to_json(const LoginResult& result);

}  // namespace qv::gateway
