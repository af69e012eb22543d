#include <gtest/gtest.h>

#include <future>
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
