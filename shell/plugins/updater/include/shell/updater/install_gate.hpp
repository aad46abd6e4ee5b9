// One installation at a time in a process: the installers share the bundle and fixed working
// folders beside it, and a second one starting would delete the first one's folders.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

namespace shell::updater {

class InstallGate {
 public:
  // The right to install, held while an installer runs. Dropping it lets the next one in.
  class Turn {
   public:
    Turn(Turn&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn();
    // The installation succeeded and the program restarts into it: no later installation may
    // start in this process, as it would replace what was just installed while the restart
    // is under way.
    void close_for_good();

   private:
    friend class InstallGate;
    explicit Turn(InstallGate* gate) : gate_(gate) {}
    InstallGate* gate_;
  };

  InstallGate() = default;
  InstallGate(const InstallGate&) = delete;
  InstallGate& operator=(const InstallGate&) = delete;

  // Waits while another installation runs (the lock is not held while waiting). nullopt once
  // an installation has succeeded: the program is restarting and nothing more is installed.
  std::optional<Turn> wait_turn();
  // How many callers wait in wait_turn() now; for observing contention.
  std::size_t waiting() const;

 private:
  enum class State { open, installing, closed };
  void leave(State next);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::open;
  std::size_t waiting_ = 0;
};

}  // namespace shell::updater
