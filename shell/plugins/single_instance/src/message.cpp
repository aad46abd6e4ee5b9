/*
 * Packs a working folder and an argument list into one byte string and unpacks it: the folder, two
 * NULs, then the arguments joined by single NULs, so cwd "/h" with args {"a","b"} becomes
 * "/h\0\0a\0b".
 */
#include <cstddef>

#include "shell/plugins/process_arguments.hpp"
#include "shell/plugins/single_instance.hpp"

namespace shell::plugins {

std::string encode_message(std::string_view cwd, const std::vector<std::string>& args) {
  std::string out = to_utf8_lossy(cwd);
  out.append(2, '\0');
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back('\0');
    out += to_utf8_lossy(args[i]);
  }
  return out;
}

std::optional<InstanceMessage> decode_message(std::string_view bytes) {
  if (!is_utf8(bytes)) return std::nullopt;
  InstanceMessage message;
  const auto pair = bytes.find(std::string_view("\0\0", 2));
  // Without the pair, the message has an empty cwd and one empty argument.
  if (pair == std::string_view::npos) {
    message.args.emplace_back();
    return message;
  }
  message.cwd = std::string(bytes.substr(0, pair));
  std::string_view rest = bytes.substr(pair + 2);
  for (;;) {
    const auto end = rest.find('\0');
    // substr with npos takes the rest, so an empty rest still adds one empty argument.
    message.args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return message;
}

}  // namespace shell::plugins
