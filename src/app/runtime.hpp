#pragma once
// The asynchronous runtime: a worker pool for command tasks and a pool for blocking work
// (HTTP transfers, external programs). Created on first use and never torn down, so a process
// that exits does not wait for detached tasks.
#include <chrono>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace qv::rt {

class Runtime {
 public:
  static Runtime& get();

  asio::thread_pool::executor_type workers() { return workers_.get_executor(); }
  asio::thread_pool::executor_type blocking() { return blocking_.get_executor(); }

  // Starts a detached task on the worker pool. An escaping exception is swallowed: tasks are
  // expected to answer their own failures.
  void spawn(asio::awaitable<void> task);

 private:
  Runtime();
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

// Runs f on the blocking pool and resumes the calling coroutine on its own executor with f's
// result. f must not throw past its own boundary; if it does, the exception is rethrown here.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F f) {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    co_await asio::co_spawn(
        Runtime::get().blocking(), [fn = std::move(f)]() mutable -> asio::awaitable<void> {
          fn();
          co_return;
        },
        asio::use_awaitable);
  } else {
    co_return co_await asio::co_spawn(
        Runtime::get().blocking(), [fn = std::move(f)]() mutable -> asio::awaitable<R> { co_return fn(); },
        asio::use_awaitable);
  }
}

// Waits on the runtime's timer without blocking a worker.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace qv::rt
