#pragma once
// One easy handle for one of the updater's transfers, set up in one place (the gateway client
// keeps its own reused handle): the common options (curl_setup.hpp),
// the address, the redirect limit, the encodings offered, and either an overall time limit or a
// speed limit. It owns its error buffer, so the library's description of a failure is at hand.
//
//   net::EasyOptions options;
//   options.total_timeout_ms = net::kTotalTimeoutMs;
//   auto easy = net::Easy::make(url, options);
//   curl_easy_setopt(easy->get(), CURLOPT_WRITEFUNCTION, ...);  // the transfer's own callbacks
//   const CURLcode rc = net::transfer_blocking(easy->get());    // or co_await net::transfer
//   if (rc != CURLE_OK) return err(easy->error_text(rc));
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "support/result.hpp"

namespace qv::net {

// Ends a transfer that stays below bytes_per_second for `seconds` in a row.
struct LowSpeedLimit {
  long bytes_per_second = 1024;
  long seconds = 30;
};

struct EasyOptions {
  // Answers of bounded size take an overall limit; downloads of any size a speed limit instead.
  std::optional<long> total_timeout_ms;
  std::optional<LowSpeedLimit> low_speed;
  // Offers every encoding the library decodes; off: the body as stored (identity), so that an
  // announced length is the length received.
  bool compressed = true;
};

class Easy {
 public:
  // The error is the library's text, or "无法创建 HTTP 客户端。" when it has no handle to give.
  static Result<Easy> make(const std::string& url, const EasyOptions& options);

  CURL* get() const { return easy_.get(); }
  // The error buffer's text, else the code's.
  std::string error_text(CURLcode rc) const;
  // The status of the last response received; 0 before any.
  long status() const;
  // Whether rc is the speed limit: a timeout after the request went out (the connect timeout
  // comes before it).
  bool too_slow(CURLcode rc) const;

 private:
  struct Cleanup {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
  };
  Easy() = default;
  std::unique_ptr<CURL, Cleanup> easy_;
  std::unique_ptr<char[]> error_;  // CURL_ERROR_SIZE; stays put when the Easy moves
};

}  // namespace qv::net
