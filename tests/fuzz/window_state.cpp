// Fuzz target: the window-state file, which sits in the user's state folder where anything
// may have written it. A table that reads writes out as a file that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/plugins/window_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace shell::plugins;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const WindowStateTable table = parse_window_state(input);
  if (table.empty()) return 0;
  if (parse_window_state(serialize_window_state(table)) != table) std::abort();
  return 0;
}
