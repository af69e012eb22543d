/*
 * Fetches a short answer or a whole package into memory, each under a size limit. Both calls keep
 * their state on the stack, hand it to a curl write callback and block until the transfer has
 * ended, so the state outlives the callbacks. A callback stops a transfer by returning 0 and notes
 * the reason in the state, which the caller looks at before curl's own code, as that would only
 * tell of a failed write. A download also reports its progress to an observer while the data
 * arrives.
 */
#include "updater/http.hpp"

#include <chrono>

#include <curl/curl.h>

#include "net/curl_setup.hpp"
#include "net/easy.hpp"
#include "net/transfer_loop.hpp"

namespace qv::updater {

namespace {

struct GetState {
  std::string body;
  std::size_t max_body = 0;
  bool too_large = false;
};

// curl passes 1 as the unnamed size, so `n` is the byte count. A body of exactly max_body bytes is
// still accepted.
std::size_t on_get_data(char* data, std::size_t, std::size_t n, void* user) {
  auto* st = static_cast<GetState*>(user);
  if (st->body.size() + n > st->max_body) {
    st->too_large = true;
    return 0;
  }
  st->body.append(data, n);
  return n;
}

// `pending` counts the bytes in `body` that no event has reported yet. `status` stays 0 until the
// first data arrives, which lets the caller tell a refused status from a failed connection.
struct DownloadState {
  const net::Easy* easy = nullptr;
  const DownloadObserver* observe = nullptr;
  std::string body;
  std::size_t max_bytes = 0;
  bool started = false;
  bool too_large = false;
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::uint64_t pending = 0;
  std::chrono::steady_clock::time_point last_emit;

  // Must not run before the headers are in, as the length comes from them; curl gives -1 when the
  // server announced none.
  void start() {
    if (started) return;
    started = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy->get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      content_length = static_cast<std::uint64_t>(length);
    }
    last_emit = std::chrono::steady_clock::now();
    DownloadEvent e;
    e.kind = DownloadEvent::Kind::Started;
    e.content_length = content_length;
    (*observe)(e);
  }

  void flush() {
    // Without this check the last flush could send a Progress event of zero bytes.
    if (pending == 0) return;
    DownloadEvent e;
    e.kind = DownloadEvent::Kind::Progress;
    e.chunk_length = pending;
    pending = 0;
    last_emit = std::chrono::steady_clock::now();
    (*observe)(e);
  }
};

// Merging keeps a large download from flooding the interface with tiny events while the
// figure still moves several times a second.
constexpr std::uint64_t kMergeBytes = 256 * 1024;
// The time is looked at only when data arrives, so a stalled transfer sends no events.
constexpr auto kMergeTime = std::chrono::milliseconds(100);

std::size_t on_download_data(char* data, std::size_t, std::size_t n, void* user) {
  auto* st = static_cast<DownloadState*>(user);
  if (!st->started) {
    st->status = st->easy->status();
    // Refused before start(), so the body of an error page is never reported as a download.
    if (st->status < 200 || st->status > 299) return 0;
    st->start();
    // Gives up before storing anything. Started has already gone out by now, so an observer must
    // expect downloads that never reach Finished.
    if (st->content_length && *st->content_length > st->max_bytes) {
      st->too_large = true;
      return 0;
    }
  }
  // Still needed after the check above, because the server may not have announced a length.
  if (st->body.size() + n > st->max_bytes) {
    st->too_large = true;
    return 0;
  }
  st->body.append(data, n);
  st->pending += n;
  if (st->pending >= kMergeBytes || std::chrono::steady_clock::now() - st->last_emit >= kMergeTime) st->flush();
  return n;
}

// Rounds down to whole MiB, so a limit below 1 MiB would read "0 MiB".
std::string size_text(std::size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

// 2048 gives "2 KiB/s", while 1500 stays "1500 B/s" so that the figure is exact.
std::string speed_text(long bytes_per_second) {
  if (bytes_per_second % 1024 == 0) return std::to_string(bytes_per_second / 1024) + " KiB/s";
  return std::to_string(bytes_per_second) + " B/s";
}

}  // namespace

Result<HttpAnswer> http_get(const std::string& url, std::size_t max_body) {
  net::EasyOptions options;
  options.total_timeout_ms = net::kTotalTimeoutMs;
  auto easy = net::Easy::make(url, options);
  if (!easy) return easy.take_error();
  CURL* c = easy->get();
  GetState st;
  st.max_body = max_body;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_get_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
  CURLcode rc = net::transfer_blocking(c);
  if (st.too_large) return err("应答超过 " + size_text(max_body) + "。");
  if (rc != CURLE_OK) return err(easy->error_text(rc));
  // The status is passed on unjudged, so the caller has to look at it before using the body.
  HttpAnswer answer;
  answer.status = easy->status();
  answer.body = std::move(st.body);
  return answer;
}

Result<std::string> http_download(const std::string& url, std::size_t max_bytes, const DownloadObserver& observe,
                                  const LowSpeedLimit& slow) {
  // Packages are compressed already; asking for identity keeps the announced length meaningful.
  net::EasyOptions options;
  options.low_speed = slow;
  options.compressed = false;
  auto easy = net::Easy::make(url, options);
  if (!easy) return easy.take_error();
  CURL* c = easy->get();
  DownloadState st;
  st.easy = &*easy;
  st.observe = &observe;
  st.max_bytes = max_bytes;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_download_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
  CURLcode rc = net::transfer_blocking(c);
  if (st.too_large) return err("安装包超过 " + size_text(max_bytes) + "。");
  // A status that is set without a start means that the callback turned it down. This has to come
  // before the general error, which would hide the HTTP code.
  if (rc != CURLE_OK && !st.started && st.status != 0) return err("服务器返回 HTTP " + std::to_string(st.status) + "。");
  if (easy->too_slow(rc)) {
    return err("下载速度过慢：连续 " + std::to_string(slow.seconds) + " 秒低于 " + speed_text(slow.bytes_per_second) +
               "，已停止下载。");
  }
  if (rc != CURLE_OK) return err(easy->error_text(rc));
  // A successful answer without a body must still send Started and Finished, and an error status
  // without one must still fail.
  if (!st.started) {
    // An empty body never reaches the data callback.
    st.status = easy->status();
    if (st.status < 200 || st.status > 299) return err("服务器返回 HTTP " + std::to_string(st.status) + "。");
    st.start();
  }
  if (st.content_length && *st.content_length != st.body.size()) return err("下载的数据不完整。");
  // Reports the rest that stayed below both merge limits, so that the lengths add up before
  // Finished.
  st.flush();
  DownloadEvent done;
  done.kind = DownloadEvent::Kind::Finished;
  observe(done);
  // A member is not moved on return by itself; without std::move the whole package would be
  // copied.
  return std::move(st.body);
}

}  // namespace qv::updater
