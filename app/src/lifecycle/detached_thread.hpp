// Background threads that nothing joins: delayed hides and deep-link deliveries.
#pragma once

#include <functional>

namespace korvanta {

// Starts `body` on a detached thread with the default stack; a failure to start is fatal.
void spawn_detached(std::function<void()> body);

}  // namespace korvanta
