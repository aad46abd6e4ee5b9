#include <cmath>
#include <limits>

#include "commands/commands.hpp"

namespace korvanta::commands {

std::uint64_t idle_seconds_to_u64(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  // 2^64 is exact as a double; anything from there on does not fit.
  if (seconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(seconds);
}

void bosta(shell::Invoke& invoke) {
  invoke.reply.resolve(shell::Json(idle_seconds_to_u64(invoke.app.idle_seconds())));
}

}  // namespace korvanta::commands
