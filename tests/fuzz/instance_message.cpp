// Fuzz target: what a second copy of the program sends over the single-instance socket (any
// local process of the user can send anything), and the UTF-8 repair the hand-over and the
// program's own arguments share.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/plugins/process_arguments.hpp"
#include "shell/plugins/single_instance.hpp"

namespace {

using namespace shell::plugins;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string repaired = to_utf8_lossy(input);
  if (!is_utf8(repaired) || to_utf8_lossy(repaired) != repaired) std::abort();
  if (is_utf8(input) != (repaired == input)) std::abort();
  for (const auto& arg : split_command_line(input)) {
    if (!is_utf8(arg)) std::abort();
  }

  auto message = decode_message(input);
  if (message.has_value() != is_utf8(input)) std::abort();
  if (!message) return 0;
  if (message->args.empty()) std::abort();
  // What reads re-encodes to a message that reads the same.
  auto again = decode_message(encode_message(message->cwd, message->args));
  if (!again || *again != *message) std::abort();
  return 0;
}
