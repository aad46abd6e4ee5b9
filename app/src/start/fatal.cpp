#include <cstdio>
#include <cstdlib>

#include "korvanta.hpp"

namespace korvanta {

void fatal(std::string_view message) {
  // abort() rather than exit(): nothing may unwind or run destructors while a lock may be held.
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace korvanta
