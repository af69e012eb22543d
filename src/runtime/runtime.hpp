#pragma once
// The asynchronous runtime: a worker pool for command tasks and a pool for blocking work
// (external programs, the updater waiting for its downloads and unpacking them). Transfers hold
// no thread: their sockets and timers wait on the workers' reactor (see net/transfer_loop).
// Created on first use and never torn down, so a process that exits does not wait for detached
// tasks. Blocking work goes through run_blocking or post_blocking, which count it: the blocking
// pool starts threads only for work that waits.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace qv::runtime {

// A pool of threads that start when work needs them: start_threads with the pool, then one more
// whenever a counted job arrives while every thread is busy, up to max_threads. The blocking pool
// starts none, so a command that waits on one external program at a time holds one thread; the
// worker pool starts one (work handed to its executor directly is not counted and needs a
// thread) and a second once two tasks are under way. Threads, once started, stay until the
// process ends.
class Pool {
 public:
  Pool(std::size_t max_threads, std::size_t start_threads);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  asio::io_context::executor_type executor() { return context_.get_executor(); }
  // Runs f on the pool as one counted job (from any thread).
  template <class F>
  void post(F f);
  // Counts a job in (a thread starts when none is free) and out.
  void job_arrives();
  void job_done();
  std::size_t threads() const;

 private:
  void start_thread();  // with mutex_ held
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  mutable std::mutex mutex_;
  std::size_t max_threads_;
  std::size_t threads_ = 0;
  std::size_t busy_ = 0;
};

class Runtime {
 public:
  static Runtime& get();

  asio::io_context::executor_type workers() { return workers_.executor(); }
  Pool& blocking_pool() { return blocking_; }

  // Starts a detached task on the worker pool, counted as one job until it ends. An escaping
  // exception is swallowed: tasks are expected to answer their own failures.
  void spawn(asio::awaitable<void> task);

 private:
  Runtime();
  Pool workers_;
  Pool blocking_;
};

// Most blocking jobs at once (transfers, external programs); more wait for a free thread.
inline constexpr std::size_t kMaxBlockingThreads = 64;

namespace detail {
struct JobDone {
  Pool* pool;
  ~JobDone() { pool->job_done(); }
};
template <class F>
asio::awaitable<std::invoke_result_t<F>> invoke_in_frame(F fn, Pool* pool) {
  JobDone done{pool};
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
  Pool& pool = Runtime::get().blocking_pool();
  pool.job_arrives();
  auto work = detail::invoke_in_frame(std::move(f), &pool);
  auto on_pool = asio::co_spawn(pool.executor(), std::move(work), asio::use_awaitable);
  co_return co_await std::move(on_pool);
}

template <class F>
void Pool::post(F f) {
  job_arrives();
  asio::post(executor(), [f = std::move(f), this]() mutable {
    detail::JobDone done{this};
    f();
  });
}

// Runs f on the blocking pool, detached (from any thread).
template <class F>
void post_blocking(F f) {
  Runtime::get().blocking_pool().post(std::move(f));
}

// Waits on the runtime's timer without blocking a worker.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

// Ends the process with `code` while the pools' threads may still be at work: flushes the
// standard streams and ends without exit handlers or static destructors. Those would tear down
// libraries under a running worker; libcurl's TLS library frees its global state from an exit
// handler, and a worker inside a handshake then aborts. Nothing is lost by skipping them: files
// are written through a temporary file and a rename, so a write cut short leaves the old file.
[[noreturn]] void end_process(int code);

}  // namespace qv::runtime
