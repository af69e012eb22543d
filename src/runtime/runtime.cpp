#include "runtime/runtime.hpp"

#include <algorithm>
#include <thread>

namespace qv::runtime {

Runtime& Runtime::get() {
  // Intentionally leaked: tasks run detached and must not be joined at exit.
  static Runtime* instance = new Runtime();
  return *instance;
}

Runtime::Runtime()
    : workers_(std::max(2u, std::thread::hardware_concurrency())),
      blocking_(64) {}

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(workers_, std::move(task), [](const std::exception_ptr&) {});
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace qv::runtime
