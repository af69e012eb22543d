#pragma once
// The signed-in session that every gateway command takes: the arguments apiBaseUrl, token and
// userId, read together with Args::session().
#include <cstdint>
#include <string>

namespace qv::command {

struct Session {
  std::string api_base_url;  // as the interface holds it; normalised when a URL is built
  std::string token;
  std::int64_t user_id = 0;
};

}  // namespace qv::command
