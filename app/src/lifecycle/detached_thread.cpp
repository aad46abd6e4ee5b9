#include "lifecycle/detached_thread.hpp"

#include <string>
#include <system_error>
#include <thread>

#include "korvanta.hpp"

namespace korvanta {

void spawn_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    // std::thread reports a failed start only by throwing; the program cannot go on without it.
    fatal(std::string("failed to spawn thread: ") + e.what());
  }
}

}  // namespace korvanta
