// The application's life: the loop's start, exit requests, the end, and restarts.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "shell/detail/core.hpp"
#include "shell/detail/relaunch.hpp"

namespace shell::detail {

// The ready callback runs once (ready_ran_): it marks the loop running, runs the setup hook,
// aborting on failure, then sends Ready to the handler and plug-ins. After the backend's loop
// returns, Exit is delivered and a pending restart relaunches instead of returning.
int Core::run(App& app, RunEventHandler handler) {
  run_event_handler_ = std::move(handler);
  int code = backend_->run([this, &app] {
    if (ready_ran_) return;
    ready_ran_ = true;
    loop_running_ = true;
    if (setup_hook_) {
      if (auto done = setup_hook_(app); !done) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                     done.error().message.c_str());
        std::fflush(stderr);
        std::abort();
      }
    }
    RunEvent ready{RunEvent::Kind::Ready, std::nullopt};
    run_event(ready);
  });
  // From here restart() sees no loop and relaunches on its own calling thread.
  loop_running_ = false;
  exit_cleanup(code);
  if (restart_requested()) relaunch_and_exit();
  return code;
}

void Core::run_event(RunEvent& event) {
  AppHandle app(shared_from_this());
  if (run_event_handler_) run_event_handler_(app, event);
  for (const auto& plugin : plugins_) plugin->on_run_event(app, event);
}

void Core::exit(int code) {
  auto self = shared_from_this();
  run_on_main([self, code] { self->request_exit(code); }, false);
}

void Core::request_exit(std::optional<int> code) {
  RunEvent request{RunEvent::Kind::ExitRequested, code};
  run_event(request);
  // When a handler prevents the exit, a pending restart is cancelled too, so a later ordinary exit
  // does not relaunch.
  if (request.exit_prevented()) {
    // The handler kept the application: a pending restart is off as well.
    restart_requested_->store(false);
    return;
  }
  backend_->quit(code.value_or(0));
}

void Core::exit_cleanup(int code) {
  // exchange makes Exit go out at most once across the normal end of run and every restart path.
  if (exit_delivered_.exchange(true)) return;
  // The plug-ins' clean-up (window state, the single-instance socket) hangs on this event.
  RunEvent exit_event{RunEvent::Kind::Exit, code};
  run_event(exit_event);
}

void Core::restart() {
  restart_requested_->store(true);
  // A restart is always marked first, so run's end relaunches after the loop quits. Outside the
  // loop, or on its own thread, it cleans up and relaunches here; other threads post an exit
  // request and wait to hear whether it was delivered or dropped.
  if (!loop_running_ || backend_->on_main_thread()) {
    // No loop to hand the request to (or we are the loop and cannot return to it): the
    // clean-up and the relaunch happen here.
    exit_cleanup(kRestartExitCode);
    relaunch_and_exit();
  }
  struct Delivery {
    std::mutex mutex;
    std::condition_variable changed;
    enum class State { Pending, Delivered, Dropped } state = State::Pending;
    void set(State to) {
      {
        std::lock_guard lock(mutex);
        if (state != State::Pending) return;
        state = to;
      }
      changed.notify_all();
    }
  };
  struct DropGuard {
    explicit DropGuard(std::shared_ptr<Delivery> d) : delivery(std::move(d)) {}
    DropGuard(const DropGuard&) = delete;
    DropGuard& operator=(const DropGuard&) = delete;
    ~DropGuard() { delivery->set(Delivery::State::Dropped); }
    std::shared_ptr<Delivery> delivery;
  };
  auto delivery = std::make_shared<Delivery>();
  auto guard = std::make_shared<DropGuard>(delivery);
  auto self = shared_from_this();
  backend_->post([self, delivery, guard] {
    delivery->set(Delivery::State::Delivered);
    self->request_exit(kRestartExitCode);
  });
  guard.reset();
  bool dropped = false;
  {
    std::unique_lock lock(delivery->mutex);
    delivery->changed.wait(lock, [&] { return delivery->state != Delivery::State::Pending; });
    dropped = delivery->state == Delivery::State::Dropped;
  }
  // The backend discarded the request unrun, so nothing will end the loop; this thread cleans up
  // and relaunches itself.
  if (dropped) {
    exit_cleanup(kRestartExitCode);
    relaunch_and_exit();
  }
  // The main thread ends the loop, cleans up and relaunches; this thread never goes on.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

void Core::relaunch_and_exit() {
  // Only the first caller relaunches; any later one parks forever while the first exits the
  // process.
  if (relaunching_.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::error_code ec;
  std::filesystem::path exe = program_;
  // Covers a failed read in build or a build that never ran.
  if (exe.empty()) exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string cmdline;
  // Read as raw bytes, since the argument list is NUL-separated.
  if (std::ifstream in("/proc/self/cmdline", std::ios::binary); in) {
    cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (ec) {
    std::fprintf(stderr, "restart: cannot find this program: %s\n", ec.message().c_str());
  } else if (auto launched =
                 backend_->launch_detached(relaunch_program(exe), arguments_after_program(cmdline));
             !launched) {
    std::fprintf(stderr, "restart: %s\n", launched.error().message.c_str());
  }
  std::fflush(stderr);
  // Exits with 0 whether or not the launch succeeded.
  std::exit(0);
}

}  // namespace shell::detail
