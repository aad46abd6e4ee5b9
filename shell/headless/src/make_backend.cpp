/*
 * Supplies a fresh HeadlessBackend whenever make_backend is asked for a backend.
 */
#include "shell/headless.hpp"

namespace shell::detail {

std::unique_ptr<Backend> make_backend() {
  return std::make_unique<headless::HeadlessBackend>();
}

}  // namespace shell::detail
