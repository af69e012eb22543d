// The transfer loop's portable half: the awaitable transfer and the multi handle's bookkeeping
// shared by both loops (POSIX: transfer_loop.cpp, Windows: transfer_loop_win.cpp).
#include "net/transfer_loop.hpp"

#include <future>
#include <memory>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/defer.hpp>
#include <asio/use_awaitable.hpp>

namespace qv::net {
namespace {

template <class Token>
auto async_transfer(CURL* easy, Token&& token) {
  return asio::async_initiate<Token, void(CURLcode)>(
      [easy](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        loop::start(easy, [shared](CURLcode rc) {
          // A continuation: on a worker, the caller resumes on this thread once the loop's
          // handler returns.
          auto ex = asio::get_associated_executor(*shared);
          asio::defer(ex, [shared, rc]() mutable { std::move (*shared)(rc); });
        });
      },
      token);
}

}  // namespace

asio::awaitable<CURLcode> transfer(CURL* easy) { co_return co_await async_transfer(easy, asio::use_awaitable); }

CURLcode transfer_blocking(CURL* easy) {
  // Shared: the loop may still be inside set_value when the waiting caller returns.
  auto outcome = std::make_shared<std::promise<CURLcode>>();
  auto ready = outcome->get_future();
  loop::start(easy, [outcome](CURLcode rc) { outcome->set_value(rc); });
  return ready.get();
}

namespace loop {

void add(CURLM* multi, CURL* easy, Done done) {
  auto job = std::make_unique<Done>(std::move(done));
  curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(job.get()));
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    (*job)(CURLE_OUT_OF_MEMORY);
    return;
  }
  (void)job.release();  // owned by the transfer until it ends
}

void finish(CURLM* multi) {
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    const CURLcode rc = msg->data.result;
    void* job_ptr = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &job_ptr);
    curl_multi_remove_handle(multi, easy);
    std::unique_ptr<Done> job(static_cast<Done*>(job_ptr));
    if (job) (*job)(rc);
  }
}

}  // namespace loop
}  // namespace qv::net
