/*
 * Builds a configured easy handle and explains how its transfer ended. Easy::make creates the
 * handle, attaches the error buffer, then applies the common options and the caller's own; the
 * other methods read that buffer and what libcurl recorded on the handle.
 */
#include "net/easy.hpp"

#include "net/curl_setup.hpp"

namespace qv::net {

namespace {

constexpr long kMaxRedirects = 5;

}  // namespace

Result<Easy> Easy::make(const std::string& url, const EasyOptions& options) {
  (void)global_init();  // a failure shows as no handle below
  Easy e;
  e.easy_.reset(curl_easy_init());
  if (!e.easy_) return err("无法创建 HTTP 客户端。");
  // Attached before the other options so that a refusal below can be described. The leading zero
  // byte lets error_text see that nothing was written and use the code's general text.
  e.error_ = std::make_unique<char[]>(CURL_ERROR_SIZE);
  e.error_[0] = '\0';
  CURL* c = e.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, e.error_.get());
  if (CURLcode rc = apply_common_options(c); rc != CURLE_OK) return err(e.error_text(rc));
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, opt, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_ACCEPT_ENCODING, options.compressed ? "" : nullptr);
  if (options.total_timeout_ms) set(CURLOPT_TIMEOUT_MS, *options.total_timeout_ms);
  if (options.low_speed) {
    set(CURLOPT_LOW_SPEED_LIMIT, options.low_speed->bytes_per_second);
    set(CURLOPT_LOW_SPEED_TIME, options.low_speed->seconds);
  }
  if (rc != CURLE_OK) return err(e.error_text(rc));
  return e;
}

std::string Easy::error_text(CURLcode rc) const {
  if (error_ && error_[0] != '\0') return error_.get();
  return curl_easy_strerror(rc);
}

long Easy::status() const {
  long status = 0;
  curl_easy_getinfo(get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool Easy::too_slow(CURLcode rc) const {
  if (rc != CURLE_OPERATION_TIMEDOUT) return false;
  curl_off_t pretransfer = 0;
  // The pretransfer time is still 0 when connecting or the TLS handshake timed out, so those cases
  // give false.
  return curl_easy_getinfo(get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0;
}

}  // namespace qv::net
