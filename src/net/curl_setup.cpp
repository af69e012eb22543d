/*
 * Holds libcurl's one-time initialisation and the options shared by the program's easy handles;
 * global_init belongs before the first handle is created.
 */
#include "net/curl_setup.hpp"

#include <mutex>

#include "build_settings.hpp"

namespace qv::net {

std::string user_agent() { return std::string("QuenvaraMonitor/") + build::kVersion; }

CURLcode global_init() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code;
}

CURLcode apply_common_options(CURL* easy) {
  CURLcode rc = CURLE_OK;
  // After a refusal rc is no longer CURLE_OK and the remaining calls are skipped, so the code
  // returned belongs to the option that failed.
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, opt, value);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  const std::string agent = user_agent();
  set(CURLOPT_USERAGENT, agent.c_str());  // curl copies string options
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  return rc;
}

}  // namespace qv::net
