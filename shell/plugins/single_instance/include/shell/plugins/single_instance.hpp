// Single instance: a second copy of the program hands its working directory and arguments to
// the running copy over a Unix-domain socket and exits.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugin.hpp"

namespace shell::plugins {

// One hand-over: what a second copy sends.
struct InstanceMessage {
  std::string cwd;
  std::vector<std::string> args;
  friend bool operator==(const InstanceMessage&, const InstanceMessage&) = default;
};

// cwd, two NUL bytes, then the arguments joined by single NUL bytes; every text repaired to
// UTF-8 (ill-formed sequences become U+FFFD).
std::string encode_message(std::string_view cwd, const std::vector<std::string>& args);
// Nothing when `bytes` is not UTF-8. Without a NUL pair: empty cwd and one empty argument.
std::optional<InstanceMessage> decode_message(std::string_view bytes);

// "/tmp/<identifier>_si.sock", with "." and "-" in the identifier replaced by "_".
std::string socket_path(std::string_view identifier);
// The lock file beside it that serialises copies started at the same moment.
std::string lock_path(std::string_view identifier);

// Where copies meet: a socket, and the lock file beside it.
struct InstancePlace {
  std::string socket;
  std::string lock;
  friend bool operator==(const InstancePlace&, const InstancePlace&) = default;
};

// The same two names in a folder of this user's that no one else can write to, for when
// another user holds the shared names in /tmp: the first usable of `folders`. Nothing when
// none is usable (missing, not a directory of ours, writable by others, or a path too long
// for a socket).
std::optional<InstancePlace> private_place(std::string_view identifier,
                                           std::span<const std::string> folders);
// This user's candidate folders, the same in every copy of the user's: $XDG_RUNTIME_DIR,
// /run/user/<uid>, then the cache folder ($XDG_CACHE_HOME, else ~/.cache), created if missing.
std::vector<std::string> private_folders();
// Every place a copy looks at, in order: the shared one in /tmp, then the private one.
std::vector<InstancePlace> instance_places(std::string_view identifier);

// The listening end of a running copy. Usable without an application: the plug-in drives it,
// and so do the tests.
class InstanceListener {
 public:
  using Handler = std::function<void(InstanceMessage)>;
  // A local message takes milliseconds; this is for all of it, however it trickles in.
  static constexpr std::chrono::seconds kMessageDeadline{2};
  // Peers read at once; more wait in the backlog until one ends or runs out of time.
  static constexpr std::size_t kMaxPeers = 16;

  InstanceListener(int fd, std::string path);
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  ~InstanceListener();

  // Accepts connections until stop(): each message from a peer of this user that decodes goes
  // to `handler`, one at a time, on the calling thread. Several peers are read at once, and
  // each has kMessageDeadline from its connection to its end; a peer still sending then is
  // dropped. Returns at once after stop().
  void run(const Handler& handler);
  // Removes the socket file (when it is still this listener's) and wakes run(). Any thread.
  void stop();

  const std::string& path() const { return path_; }

 private:
  std::mutex mutex_;
  int fd_;  // closed by whichever of run() and stop() finishes last
  bool running_ = false;
  bool stopped_ = false;
  std::string path_;
  dev_t dev_ = 0;  // the socket file as bound, so stop() never removes a successor's
  ino_t ino_ = 0;
};

// What claiming the endpoint came to.
struct InstanceClaim {
  enum class Kind {
    HandedOver,  // another copy listens and took the message: this copy should end
    Listening,   // this copy is the running copy
    Alone,       // neither: go on without a listener
  };
  Kind kind;
  std::shared_ptr<InstanceListener> listener;  // Listening only
};

// Sends `message` to a copy listening at one of `places`, or becomes the listener at the
// first place that no other user holds (a file of another user's at the socket or the lock,
// or a listener of another user's). The place's lock serialises the check and the bind
// between copies started together. Files of other users are never removed.
InstanceClaim claim_instance(std::span<const InstancePlace> places, std::string_view message);
// The same with one place.
InstanceClaim claim_instance(const std::string& socket_file, const std::string& lock_file,
                             std::string_view message);

class SingleInstance final : public Plugin {
 public:
  static constexpr std::string_view kName = "single-instance";
  using Callback =
      std::function<void(AppHandle app, std::vector<std::string> args, std::string cwd)>;

  explicit SingleInstance(Callback callback);
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance() override;

  std::string_view name() const override { return kName; }
  // Hands over and ends the process (status 0) when another copy runs; else starts listening.
  result<void> initialize(const AppHandle& app, const Json& config) override;
  // Exit: closes the listener and removes the socket so a relaunched copy takes over.
  void on_run_event(const AppHandle& app, const RunEvent& event) override;

  // Whether this copy listens for later copies.
  bool listening() const;

  // The plug-in has no page API and no page commands.
  static std::string_view page_script() { return {}; }
  static std::span<const std::string_view> commands() { return {}; }

 private:
  void stop();

  Callback callback_;
  mutable std::mutex mutex_;
  std::shared_ptr<InstanceListener> listener_;
};

}  // namespace shell::plugins
