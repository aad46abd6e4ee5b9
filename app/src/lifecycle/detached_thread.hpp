// Background threads that nothing joins: the configuration build, the Launch Services
// registration, delayed hides and deep-link deliveries.
#pragma once

#include <cstddef>
#include <functional>

namespace korvanta {

// Starts `body` on a detached thread with `stack_bytes` of stack (0: the default). Returns 0,
// or the error number when the thread could not be started.
int start_detached(std::function<void()> body, std::size_t stack_bytes = 0);

// start_detached() with the default stack; a failure to start is fatal.
void spawn_detached(std::function<void()> body);

}  // namespace korvanta
