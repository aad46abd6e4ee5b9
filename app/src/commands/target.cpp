#include "commands/commands.hpp"
#include "deep_link/delivery.hpp"

namespace korvanta::commands {

void hedef(shell::Invoke& invoke) {
  // Taken before replying, so the lock is never held across the reply.
  auto target = take_target(invoke.app);
  invoke.reply.resolve(target ? shell::Json(std::move(*target)) : shell::Json(nullptr));
}

}  // namespace korvanta::commands
