/*
 * Shows page notifications with title and body cut to whole Unicode scalar values, and only after
 * both arguments have been read. magaza always answers false.
 */
#include <optional>

#include "commands/commands.hpp"
#include "commands/notification.hpp"

namespace korvanta::commands {

std::string utf8_prefix(std::string_view text, std::size_t max_chars) {
  // A character starts at every byte that is not a continuation byte (10xxxxxx).
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Example: "aé b" with max_chars 2 counts 'a' and 'é', skips é's second byte, and cuts at the
    // blank (index 3), returning "aé".
    if (chars == max_chars) return std::string(text.substr(0, i));
    ++chars;
  }
  return std::string(text);
}

void bildir(shell::Invoke& invoke) {
  auto title = invoke.arg<std::string>("baslik");
  if (!title) {
    invoke.reply.reject(title.error().message);
    return;
  }
  auto text = invoke.arg<std::string>("metin");
  if (!text) {
    invoke.reply.reject(text.error().message);
    return;
  }
  // A body that is empty is passed on as no body at all.
  std::string body = utf8_prefix(*text, kBodyLimit);
  show_notification(invoke.app, utf8_prefix(*title, kTitleLimit),
                    body.empty() ? std::nullopt : std::optional(std::move(body)));
  invoke.reply.resolve(nullptr);
}

void magaza(shell::Invoke& invoke) {
  invoke.reply.resolve(false);
}

}  // namespace korvanta::commands
