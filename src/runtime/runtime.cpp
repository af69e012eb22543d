#include "runtime/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace qv::runtime {

Runtime& Runtime::get() {
  // Intentionally leaked: tasks run detached and must not be joined at exit.
  static Runtime* instance = new Runtime();
  return *instance;
}

namespace {
// Tasks only decode, build requests, read answers and drive their transfers between their
// waits: a second thread keeps a second command going while one parses a large answer.
constexpr std::size_t kWorkerThreads = 2;
}  // namespace

Pool::Pool(std::size_t max_threads, std::size_t start_threads)
    : keep_running_(asio::make_work_guard(context_)), max_threads_(max_threads) {
  std::lock_guard lock(mutex_);
  while (threads_ < std::min(start_threads, max_threads_)) start_thread();
}

void Pool::start_thread() {
  ++threads_;
  std::thread([this] {
    for (;;) {
      try {
        context_.run();
        return;
      } catch (...) {
        // No handler throws on purpose (the gateway's transfer handlers run here too); if one
        // does, the thread goes on with the pool's other work.
      }
    }
  }).detach();
}

void Pool::job_arrives() {
  std::lock_guard lock(mutex_);
  ++busy_;
  if (busy_ > threads_ && threads_ < max_threads_) start_thread();
}

void Pool::job_done() {
  std::lock_guard lock(mutex_);
  --busy_;
}

std::size_t Pool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

Runtime::Runtime() : workers_(kWorkerThreads, 1), blocking_(kMaxBlockingThreads, 0) {}

void Runtime::spawn(asio::awaitable<void> task) {
  workers_.job_arrives();
  asio::co_spawn(workers_.executor(), std::move(task), [this](const std::exception_ptr&) { workers_.job_done(); });
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

void end_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace qv::runtime
