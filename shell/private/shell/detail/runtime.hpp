// The asynchronous runtime: detached tasks on worker threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace shell::detail {

// Grows a worker when every worker is busy, so a long task (a listener, an installation) never
// starves the others; idle workers end after a while.
class Runtime {
 public:
  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();  // workers are detached; queued tasks that never ran are dropped

  void spawn(std::function<void()> task);

  struct Shared;  // the queue and the workers' count, shared with detached workers

 private:
  std::shared_ptr<Shared> shared_;
  std::mutex init_mutex_;
};

}  // namespace shell::detail
