/*
 * Holds the one-shot reply to a page command and typed argument lookup. Reply copies share one
 * State: claim lets only the first resolve or reject reach the sink. When the last copy dies
 * unanswered, the sink gets a no_reply_text rejection, unless the predicate set by
 * silence_drop_when returns true. Invoke::arg finds a key in the args object and converts it
 * through an ArgDecoder specialization, which supplies both the conversion and the refusal text;
 * only six argument types are instantiated.
 */
#include "shell/invoke.hpp"

#include <cstdint>
#include <limits>
#include <mutex>

namespace shell {

struct Reply::State {
  std::mutex mutex;
  bool replied = false;
  Sink sink;
  std::function<bool()> quiet;

  // Claims the one reply; the sink is called outside the lock.
  Sink claim() {
    std::lock_guard lock(mutex);
    if (replied) return nullptr;
    replied = true;
    // Moving the sink out leaves it empty, so neither a later claim nor the destructor can call it
    // again.
    return std::move(sink);
  }

  // The destructor runs when the last Reply copy goes away, so this is the only place an
  // unanswered call can still be refused.
  ~State() {
    // The last copy is gone: no one can reply any more.
    if (replied || !sink) return;
    // The predicate is asked only at that moment, so it reflects the state when the last copy
    // dies, not when it was set.
    if (quiet && quiet()) return;
    sink(false, Json(no_reply_text()));
  }
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

void Reply::resolve(Json value) const {
  if (auto sink = state_->claim()) sink(true, std::move(value));
}

void Reply::reject(std::string message) const {
  if (auto sink = state_->claim()) sink(false, Json(std::move(message)));
}

bool Reply::replied() const {
  std::lock_guard lock(state_->mutex);
  return state_->replied;
}

// Locked because a reply may be claimed on another thread at the same time.
void Reply::silence_drop_when(std::function<bool()> quiet) const {
  std::lock_guard lock(state_->mutex);
  state_->quiet = std::move(quiet);
}

std::string not_allowed_text(std::string_view command) {
  return "command `" + std::string(command) + "` not allowed on this page";
}

std::string not_found_text(std::string_view command) {
  return "command `" + std::string(command) + "` not found";
}

std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

std::string no_reply_text() {
  return "the command ended without a reply";
}

namespace {

// What a JSON value must be for each argument type; nullopt when `value` does not fit.
template <class T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
  static constexpr std::string_view expected = "expected a string";
  static std::optional<std::string> decode(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
  }
};

template <>
struct ArgDecoder<std::uint32_t> {
  static constexpr std::string_view expected = "expected an unsigned 32-bit integer";
  // Only integer JSON numbers: "3.5" and "1e3" are floating-point values in the JSON model.
  static std::optional<std::uint32_t> decode(const Json& value) {
    // Example: 7 gives 7, while 4294967296 is one past the limit and -1 is negative, so both give
    // nullopt.
    if (value.is_number_unsigned()) {
      auto n = value.get<std::uint64_t>();
      if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      return static_cast<std::uint32_t>(n);
    }
    // Non-negative integers are normally reported unsigned; this branch keeps the 0-to-limit range
    // for any held as signed.
    if (value.is_number_integer()) {
      auto n = value.get<std::int64_t>();
      if (n < 0 || n > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::uint32_t>(n);
    }
    return std::nullopt;
  }
};

template <>
struct ArgDecoder<std::int64_t> {
  static constexpr std::string_view expected = "expected a signed 64-bit integer";
  static std::optional<std::int64_t> decode(const Json& value) {
    if (value.is_number_unsigned()) {
      auto n = value.get<std::uint64_t>();
      // Example: an unsigned 9223372036854775808 is one past the signed maximum and is refused
      // rather than wrapped.
      if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
  }
};

template <>
struct ArgDecoder<double> {
  static constexpr std::string_view expected = "expected a number";
  // Integer values are accepted too and converted; integers beyond double's exact range lose
  // precision.
  static std::optional<double> decode(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
  }
};

template <>
struct ArgDecoder<bool> {
  static constexpr std::string_view expected = "expected a boolean";
  static std::optional<bool> decode(const Json& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
  }
};

template <>
struct ArgDecoder<Json> {
  static constexpr std::string_view expected = "expected a value";
  // Accepts anything, but arg has already refused null before this is reached.
  static std::optional<Json> decode(const Json& value) { return value; }
};

}  // namespace

template <class T>
result<T> Invoke::arg(std::string_view key) const {
  // Every argument is required: a missing key and an explicit null are refused alike.
  if (!args.is_object())
    return fail(invalid_argument_text(command, key, "arguments must be an object"));
  // A missing key and an explicit null are both refused; no argument is optional here.
  auto it = args.find(key);
  if (it == args.end()) {
    return fail(invalid_argument_text(
        command, key, "command " + command + " missing required key " + std::string(key)));
  }
  // Example: a null for a bool argument gives "expected a boolean, found null".
  if (it->is_null()) {
    return fail(
        invalid_argument_text(command, key, std::string(ArgDecoder<T>::expected) + ", found null"));
  }
  auto decoded = ArgDecoder<T>::decode(*it);
  if (!decoded) return fail(invalid_argument_text(command, key, ArgDecoder<T>::expected));
  return std::move(*decoded);
}

// Explicit instantiations: these are the only argument types callers can use.
template result<std::string> Invoke::arg<std::string>(std::string_view) const;
template result<std::uint32_t> Invoke::arg<std::uint32_t>(std::string_view) const;
template result<std::int64_t> Invoke::arg<std::int64_t>(std::string_view) const;
template result<double> Invoke::arg<double>(std::string_view) const;
template result<bool> Invoke::arg<bool>(std::string_view) const;
template result<Json> Invoke::arg<Json>(std::string_view) const;

}  // namespace shell
