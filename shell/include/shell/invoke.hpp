// One page-command call and its reply.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/json.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

namespace shell {

// Takes at most one reply, now or later from any thread; later replies are ignored. A reply
// channel dropped without a reply rejects the call with no_reply_text().
class Reply {
 public:
  using Sink = std::function<void(bool ok, Json value_or_message)>;
  explicit Reply(Sink sink);
  void resolve(Json value) const;
  void reject(std::string message) const;
  bool replied() const;
  // While `quiet` answers true, a reply channel dropped without a reply stays silent (a restart
  // that ends the process on purpose leaves its call unanswered).
  void silence_drop_when(std::function<bool()> quiet) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invoke {
  std::string command;
  Json args;  // an object keyed by argument name
  Window window;
  std::string webview_label;
  AppHandle app;
  Reply reply;

  // Reads a required argument by key: absent, null, another JSON type or out of range is an
  // error whose text names the command and the key. Types: std::string, std::uint32_t,
  // std::int64_t, double, bool, Json.
  template <class T>
  result<T> arg(std::string_view key) const;
};

// The shell's refusal texts.
std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view reason);
std::string no_reply_text();

}  // namespace shell
