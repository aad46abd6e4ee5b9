/*
 * Tests the task Runtime. A task that blocks must not keep later tasks from running. A task that
 * throws, whether a std::exception or a bare int, must be dropped without stopping the others.
 * Every task of a burst of 500 spawned at once must run.
 */
#include "shell/detail/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

namespace shell::detail {
namespace {

TEST(Runtime, ABlockedTaskDoesNotStarveTheNext) {
  Runtime runtime;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> second_ran;
  // The shared_future is captured by value, so the blocked task does not refer to the local after
  // it is gone.
  runtime.spawn([released] { released.wait(); });
  runtime.spawn([&] { second_ran.set_value(); });
  // The second task runs while the first still holds its worker.
  EXPECT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Releases the first task so its worker can finish.
  release.set_value();
}

TEST(Runtime, AThrowingTaskIsDroppedAndOthersGoOn) {
  Runtime runtime;
  std::promise<void> after;
  runtime.spawn([] { throw std::runtime_error("task failed"); });
  runtime.spawn([] { throw 42; });
  runtime.spawn([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(Runtime, RunsEveryTaskOfABurst) {
  Runtime runtime;
  constexpr int kTasks = 500;
  std::atomic<int> ran = 0;
  std::promise<void> all;
  for (int i = 0; i < kTasks; ++i) {
    // The counter is atomic because tasks may run on several workers. Only the increment that
    // reaches 500 sets the promise, so set_value runs once.
    runtime.spawn([&] {
      if (++ran == kTasks) all.set_value();
    });
  }
  EXPECT_EQ(all.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(ran.load(), kTasks);
}

}  // namespace
}  // namespace shell::detail
