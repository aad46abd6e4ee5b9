/*
 * Runs a callable on a detached POSIX thread. start_detached moves the callable to the heap,
 * passes its address to run_body through pthread_create, and gives up ownership only once the
 * thread exists, so a failed start still frees it here. spawn_detached turns any start failure
 * into a fatal exit.
 */
#include "lifecycle/detached_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <string>

#include "korvanta.hpp"

namespace korvanta {
namespace {

void* run_body(void* raw) {
  // Takes back the callable allocated by start_detached, so it is deleted once the body returns.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}

}  // namespace

int start_detached(std::function<void()> body, std::size_t stack_bytes) {
  // pthreads rather than std::thread: only they take a stack size.
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error != 0) return error;
  error = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (error == 0 && stack_bytes != 0) error = pthread_attr_setstacksize(&attr, stack_bytes);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attr, run_body, owned.get());
  pthread_attr_destroy(&attr);
  if (error == 0) owned.release();  // the thread owns it now
  return error;
}

void spawn_detached(std::function<void()> body) {
  if (int error = start_detached(std::move(body)); error != 0) {
    fatal(std::string("failed to spawn thread: ") + std::strerror(error));
  }
}

}  // namespace korvanta
