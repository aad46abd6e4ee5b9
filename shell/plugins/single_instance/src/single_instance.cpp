/*
 * Makes the program run as one copy per user. initialize() hands this copy's folder and arguments
 * to claim_instance(). It exits when a running copy took them, goes on without listening when
 * alone, or keeps the listener and runs it on a spawned task. Each message reaches the DeepLink
 * plug-in and the callback there. stop(), called on the exit event and on destruction, takes the
 * listener out under the mutex.
 */
#include "shell/plugins/single_instance.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "shell/plugins/deep_link.hpp"
#include "shell/plugins/process_arguments.hpp"

namespace shell::plugins {
namespace {

std::string current_directory() {
  std::string buffer(256, '\0');
  for (;;) {
    // c_str() cuts at the NUL getcwd wrote, dropping the unused tail of the buffer.
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.c_str());
    // The buffer doubles from 256 bytes on ERANGE. Any other error, or a path needing more than 1
    // MiB, gives an empty string.
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

void deliver(const WeakAppHandle& weak_app, const SingleInstance::Callback& callback,
             InstanceMessage message) {
  // The task holds only a weak handle, so it does not keep the application alive; a message
  // arriving after the application is gone is dropped.
  const auto locked = weak_app.lock();
  if (!locked) return;
  const AppHandle& app = *locked;
  // An exception leaving a runtime task would end the process; the listener goes on instead.
  try {
    if (auto* deep_link = app.plugin<DeepLink>()) deep_link->report_args(message.args);
    if (callback) callback(app, std::move(message.args), std::move(message.cwd));
  } catch (...) {
  }
}

}  // namespace

SingleInstance::SingleInstance(Callback callback) : callback_(std::move(callback)) {}

SingleInstance::~SingleInstance() {
  stop();
}

result<void> SingleInstance::initialize(const AppHandle& app, const Json& config) {
  (void)config;
  const std::string& identifier = app.config().identifier;
  const auto claim = claim_instance(instance_places(identifier),
                                    encode_message(current_directory(), process_arguments()));
  switch (claim.kind) {
    case InstanceClaim::Kind::HandedOver:
      // The running copy has it all; this one ends before any window or other plug-in.
      std::fflush(nullptr);
      // _Exit skips destructors and atexit handlers, which is why buffered output is flushed just
      // before.
      std::_Exit(0);
    case InstanceClaim::Kind::Alone:
      return {};
    case InstanceClaim::Kind::Listening:
      break;
  }
  {
    std::lock_guard lock(mutex_);
    listener_ = claim.listener;
  }
  // The task owns its own copy of the listener pointer, so the listener outlives stop() clearing
  // listener_ while run() is still going.
  app.spawn([listener = claim.listener, weak_app = WeakAppHandle(app), callback = callback_] {
    listener->run(
        [&](InstanceMessage message) { deliver(weak_app, callback, std::move(message)); });
  });
  return {};
}

void SingleInstance::on_run_event(const AppHandle& app, const RunEvent& event) {
  (void)app;
  if (event.kind == RunEvent::Kind::Exit) stop();
}

bool SingleInstance::listening() const {
  std::lock_guard lock(mutex_);
  return listener_ != nullptr;
}

void SingleInstance::stop() {
  std::shared_ptr<InstanceListener> listener;
  {
    std::lock_guard lock(mutex_);
    // Moving it out makes a second stop() find null. The listener's stop() then runs without this
    // mutex held.
    listener = std::move(listener_);
  }
  if (listener) listener->stop();
}

}  // namespace shell::plugins
