#include "shell/detail/runtime.hpp"

#include <chrono>
#include <system_error>
#include <thread>

namespace shell::detail {
namespace {
// Long enough that bursts of page commands reuse warm threads, short enough that an idle
// application does not keep a crowd of them.
constexpr auto kIdleLifetime = std::chrono::seconds(10);
}  // namespace

struct Runtime::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  std::size_t workers = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

void run_task(std::function<void()>& task) {
  // A task's failure is its own: it must never take the worker (or the process) with it.
  try {
    task();
  } catch (...) {
  }
}

void worker_loop(const std::shared_ptr<Runtime::Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (shared->stopping) break;
    if (shared->tasks.empty()) {
      ++shared->idle;
      bool woke = shared->wake.wait_for(lock, kIdleLifetime,
                                        [&] { return shared->stopping || !shared->tasks.empty(); });
      --shared->idle;
      if (!woke) break;
      continue;
    }
    auto task = std::move(shared->tasks.front());
    shared->tasks.pop_front();
    lock.unlock();
    run_task(task);
    task = nullptr;  // captured state goes on this thread, not under the lock
    lock.lock();
  }
  --shared->workers;
}

}  // namespace

Runtime::~Runtime() {
  std::shared_ptr<Shared> shared;
  {
    std::lock_guard lock(init_mutex_);
    shared = shared_;
  }
  if (!shared) return;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(shared->mutex);
    shared->stopping = true;
    dropped.swap(shared->tasks);
  }
  shared->wake.notify_all();
}

void Runtime::spawn(std::function<void()> task) {
  std::shared_ptr<Shared> shared;
  {
    std::lock_guard lock(init_mutex_);
    if (!shared_) shared_ = std::make_shared<Shared>();
    shared = shared_;
  }
  bool start_worker = false;
  {
    std::lock_guard lock(shared->mutex);
    shared->tasks.push_back(std::move(task));
    // Every idle worker already has a queued task to take: the new one needs a new worker.
    if (shared->tasks.size() > shared->idle) {
      start_worker = true;
      ++shared->workers;
    }
  }
  if (!start_worker) {
    shared->wake.notify_one();
    return;
  }
  try {
    std::thread([shared] { worker_loop(shared); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the queued task waits for a worker that exists, or, when none
    // does, runs here rather than never.
    std::function<void()> orphan;
    {
      std::lock_guard lock(shared->mutex);
      --shared->workers;
      if (shared->workers == 0 && !shared->tasks.empty()) {
        orphan = std::move(shared->tasks.front());
        shared->tasks.pop_front();
      }
    }
    if (orphan) run_task(orphan);
  }
}

}  // namespace shell::detail
