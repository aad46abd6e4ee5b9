#include "shell/updater/install_gate.hpp"

namespace shell::updater {

InstallGate::Turn::~Turn() {
  if (gate_) gate_->leave(State::open);
}

void InstallGate::Turn::close_for_good() {
  if (gate_) gate_->leave(State::closed);
  gate_ = nullptr;
}

std::optional<InstallGate::Turn> InstallGate::wait_turn() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  changed_.wait(lock, [this] { return state_ != State::installing; });
  --waiting_;
  if (state_ == State::closed) return std::nullopt;
  state_ = State::installing;
  return Turn(this);
}

std::size_t InstallGate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void InstallGate::leave(State next) {
  {
    std::lock_guard lock(mutex_);
    state_ = next;
  }
  // Every waiter must see a closed gate; one of them takes an open one.
  changed_.notify_all();
}

}  // namespace shell::updater
