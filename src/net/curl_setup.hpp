#pragma once
// libcurl set up in one place for the gateway client and the updater: one initialisation for
// the process, and the options every easy handle of the program carries.
//
//   if (CURLcode rc = net::global_init(); rc != CURLE_OK) return err(curl_easy_strerror(rc));
//   CURL* easy = curl_easy_init();
//   CURLcode rc = net::apply_common_options(easy);
//   if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, net::kTotalTimeoutMs);
//
// The options of one kind of transfer (redirect limit, overall timeout, HTTP version, callbacks)
// stay with the code that makes it.
#include <curl/curl.h>

#include <string>

namespace qv::net {

// Connecting, TLS handshake included.
inline constexpr long kConnectTimeoutMs = 8000;
// One attempt from connecting to the end of the body, for answers of bounded size; a package
// download has none (it fails when it stalls instead).
inline constexpr long kTotalTimeoutMs = 24000;

// "QuenvaraMonitor/" and the program's version.
std::string user_agent();

// curl_global_init once for the process; every call answers with the outcome of the first.
CURLcode global_init();

// No signals (transfers run on many threads), the user agent, http and https only (redirects
// included), redirects followed, kConnectTimeoutMs, and TLS verification of peer and host name.
// Stops at the first option the library refuses and answers with its code.
CURLcode apply_common_options(CURL* easy);

}  // namespace qv::net
