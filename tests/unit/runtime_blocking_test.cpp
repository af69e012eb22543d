#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <memory>
#include <string>

#include "runtime/runtime.hpp"

namespace {

asio::awaitable<void> run_both(std::promise<std::string>& result) {
  std::string s(100, 'x');
  auto owned = std::make_shared<int>(0);
  // Captures that own memory must be destroyed once, on both the value and the void path.
  auto shout = [s] { return s + "!"; };
  auto r = co_await qv::runtime::run_blocking(std::move(shout));
  auto bump = [owned] { ++*owned; };
  co_await qv::runtime::run_blocking(std::move(bump));
  result.set_value(r + std::to_string(*owned) + std::to_string(owned.use_count()));
}

}  // namespace

TEST(RunBlocking, OwningCapturesAreDestroyedOnce) {
  std::promise<std::string> result;
  qv::runtime::Runtime::get().spawn(run_both(result));
  EXPECT_EQ(result.get_future().get(), std::string(100, 'x') + "!11");
}

namespace {

// Jobs that wait until released, so that the pool sees them all busy at once.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int started = 0;
  int finished = 0;

  void job() {
    std::unique_lock lock(m);
    ++started;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    ++finished;
    cv.notify_all();
  }
  void wait_started(int n) {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return started >= n; }));
  }
  void release_and_wait(int n) {
    std::unique_lock lock(m);
    open = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return finished >= n; }));
  }
};

}  // namespace

TEST(BlockingPool, StartsAThreadOnlyWhenEveryThreadIsBusyUpToItsCap) {
  struct Case {
    std::size_t cap;
    std::size_t start;  // threads started with the pool
    int jobs;
    std::size_t threads;
  };
  // The blocking pool starts none; the worker pool one, and its second with a second task.
  for (const Case c : {Case{8, 0, 1, 1}, Case{8, 0, 3, 3}, Case{4, 0, 6, 4}, Case{2, 1, 1, 1}, Case{2, 1, 3, 2}}) {
    // Leaked like the runtime's own pools: their threads run until the process ends.
    auto* pool = new qv::runtime::Pool(c.cap, c.start);
    EXPECT_EQ(pool->threads(), c.start);
    auto* gate = new Gate;
    for (int i = 0; i < c.jobs; ++i) pool->post([gate] { gate->job(); });
    gate->wait_started(static_cast<int>(std::min<std::size_t>(c.jobs, c.cap)));
    EXPECT_EQ(pool->threads(), c.threads) << c.jobs << " jobs, cap " << c.cap << ", " << c.start << " at start";
    gate->release_and_wait(c.jobs);  // queued jobs beyond the cap run once a thread is free
  }
}
