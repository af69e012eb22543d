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

namespace qv::runtime {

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

namespace detail {
template <class F>
asio::awaitable<std::invoke_result_t<F>> invoke_in_frame(F fn) {
  co_return fn();
}
}  // namespace detail

// Runs f on the blocking pool and resumes the calling coroutine on its own executor with f's
// result. f must not throw past its own boundary; if it does, the exception is rethrown here.
// g++ 12 destroys a temporary with a destructor that sits in the same expression as a
// co_await twice: callers name a closure that owns something before passing it in
// (`auto work = [s] {...}; co_await run_blocking(std::move(work));`), and this function
// keeps its own objects in named locals for the same reason.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F f) {
  auto work = detail::invoke_in_frame(std::move(f));
  auto on_pool = asio::co_spawn(Runtime::get().blocking(), std::move(work), asio::use_awaitable);
  co_return co_await std::move(on_pool);
}

// Waits on the runtime's timer without blocking a worker.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace qv::runtime
