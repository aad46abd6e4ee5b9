// The hand-over endpoint on real sockets: stale files, peers, other users, and copies racing.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/plugins/single_instance.hpp"
#include "support.hpp"

namespace shell::plugins {
namespace {

using plugin_test::Running;

using namespace std::chrono_literals;
using namespace std::string_literals;

// A user id other than root's, for tests that act as another user.
constexpr uid_t kNobody = 65534;

// No terminator is copied; the zeroed struct supplies it, so `path` must be shorter than sun_path.
sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// A client that sends exactly `bytes`, with no checks of its own; errno on failure.
int send_raw(const std::string& path, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const auto address = address_of(path);
  // The errno is returned so a forked child can use it as its exit status, for example EACCES when
  // the file's mode refuses the connection.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  for (std::size_t done = 0; done < bytes.size();) {
    // MSG_NOSIGNAL makes a peer that closed early give an error instead of SIGPIPE; a failed send
    // stops the loop and still returns 0.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return 0;
}

// A socket file that nobody listens on: what a crashed copy leaves behind.
void leave_stale_socket(const std::string& path) {
  // bind creates the file and closing without listen leaves it with no listener, so connecting to
  // it is refused.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const auto address = address_of(path);
  ::unlink(path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(path));
}

struct Endpoint {
  std::string socket, lock;
  // The lock path drops the last four characters of the socket path and appends "lock":
  // "…_si.sock" becomes "…_si.lock".
  explicit Endpoint(const std::string& stem)
      : socket(socket_path(plugin_test::unique_identifier(stem))),
        lock(socket.substr(0, socket.size() - 4) + "lock") {}
  ~Endpoint() {
    ::unlink(socket.c_str());
    ::unlink(lock.c_str());
  }
};

TEST(InstanceSocket, StaleFileIsReplacedAndTheCopyListens) {
  Endpoint endpoint("stale");
  leave_stale_socket(endpoint.socket);

  // The stale file is expected to be replaced by a live socket rather than refused.
  auto claim = claim_instance(endpoint.socket, endpoint.lock, encode_message("/", {}));
  ASSERT_EQ(claim.kind, InstanceClaim::Kind::Listening);

  struct stat st {};
  ASSERT_EQ(::lstat(endpoint.socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Mode 0600 and our uid are what keep other users out.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::getuid());

  Running running(claim.listener);
  // The trailing empty argument checks that empty strings survive encoding.
  const std::vector<std::string> args = {"/usr/bin/korvanta", "korvanta://gorevler", ""};
  const auto second = claim_instance(endpoint.socket, endpoint.lock, encode_message("/work", args));
  EXPECT_EQ(second.kind, InstanceClaim::Kind::HandedOver);
  // A copy that hands over keeps no listener.
  EXPECT_EQ(second.listener, nullptr);

  const auto messages = running.wait_for(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], (InstanceMessage{"/work", args}));
}

TEST(InstanceSocket, StopRemovesTheFileAndAWaitingLoopReturns) {
  Endpoint endpoint("stop");
  auto claim = claim_instance(endpoint.socket, endpoint.lock, "");
  ASSERT_EQ(claim.kind, InstanceClaim::Kind::Listening);
  auto running = std::make_unique<Running>(claim.listener);
  std::this_thread::sleep_for(20ms);  // let the loop block in accept
  claim.listener->stop();
  // stop must wake a loop blocked in accept; wait_returned gives it up to 10 s.
  EXPECT_TRUE(running->wait_returned());
  EXPECT_FALSE(std::filesystem::exists(endpoint.socket));
  // Destroying Running joins its thread before the relaunch claims the same names.
  running.reset();

  // A copy started after the exit becomes the running copy itself.
  auto relaunched = claim_instance(endpoint.socket, endpoint.lock, "");
  EXPECT_EQ(relaunched.kind, InstanceClaim::Kind::Listening);
  relaunched.listener->stop();
}

TEST(InstanceSocket, StopLeavesASuccessorsFileAlone) {
  Endpoint endpoint("successor");
  auto first = claim_instance(endpoint.socket, endpoint.lock, "");
  ASSERT_EQ(first.kind, InstanceClaim::Kind::Listening);
  // Someone replaced the file (a copy that found this one hung, say).
  leave_stale_socket(endpoint.socket);
  first.listener->stop();
  // stop is expected to remove only its own file and leave the replacement in place.
  EXPECT_TRUE(std::filesystem::exists(endpoint.socket));
}

TEST(InstanceSocket, MessagesThatAreNotUtf8AreDropped) {
  Endpoint endpoint("utf8");
  auto claim = claim_instance(endpoint.socket, endpoint.lock, "");
  ASSERT_EQ(claim.kind, InstanceClaim::Kind::Listening);
  Running running(claim.listener);

  // The `s` suffix keeps the embedded NULs and the 0xFF byte, which is not valid UTF-8; a plain
  // literal would end at the first NUL.
  ASSERT_EQ(send_raw(endpoint.socket, "/x\0\0prog\0\xFF"s), 0);
  ASSERT_EQ(send_raw(endpoint.socket, "no pair"), 0);
  ASSERT_EQ(send_raw(endpoint.socket, encode_message("/ok", {"prog", "korvanta://a"})), 0);
  const auto messages = running.wait_for(2);
  ASSERT_EQ(messages.size(), 2u);
  // Three sends give two messages: the invalid UTF-8 one is dropped, and "no pair" arrives with an
  // empty cwd and one empty argument.
  EXPECT_EQ(messages[0], (InstanceMessage{"", {""}}));
  EXPECT_EQ(messages[1], (InstanceMessage{"/ok", {"prog", "korvanta://a"}}));
}

TEST(InstanceSocket, LargeMessagesArriveWhole) {
  Endpoint endpoint("large");
  auto claim = claim_instance(endpoint.socket, endpoint.lock, "");
  ASSERT_EQ(claim.kind, InstanceClaim::Kind::Listening);
  Running running(claim.listener);
  // Well past the sender's 8 KiB buffer, so it is flushed more than once.
  const std::vector<std::string> args = {"prog", std::string(100000, 'a'), "korvanta://b"};
  // More than 100000 bytes are sent in several writes and must be reassembled into one message.
  EXPECT_EQ(claim_instance(endpoint.socket, endpoint.lock, encode_message("/big", args)).kind,
            InstanceClaim::Kind::HandedOver);
  const auto messages = running.wait_for(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], (InstanceMessage{"/big", args}));
}

TEST(InstanceSocket, AnotherUsersConnectionIsDropped) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Endpoint endpoint("peer");
  auto claim = claim_instance(endpoint.socket, endpoint.lock, "");
  ASSERT_EQ(claim.kind, InstanceClaim::Kind::Listening);
  Running running(claim.listener);

  // A child drops to kNobody and exits with send_raw's errno; -1 if it ended any other way.
  const auto connect_as_nobody = [&] {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
      ::_exit(send_raw(endpoint.socket, encode_message("/evil", {"prog", "korvanta://evil"})));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  // The file's mode keeps other users out in the first place...
  EXPECT_EQ(connect_as_nobody(), EACCES);
  // ...and where it did not, the peer check does.
  ASSERT_EQ(::chmod(endpoint.socket.c_str(), 0666), 0);
  // Now the connection and the send succeed, but the listener must drop what this peer sent.
  EXPECT_EQ(connect_as_nobody(), 0);
  // Our own message, sent after the other user's, proves the listener kept running.
  ASSERT_EQ(send_raw(endpoint.socket, encode_message("/mine", {"prog"})), 0);

  const auto messages = running.wait_for(1);
  // The pause gives a wrongly accepted message time to arrive before the count is checked again.
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(running.wait_for(1).size(), 1u);
  EXPECT_EQ(messages[0], (InstanceMessage{"/mine", {"prog"}}));
}

TEST(InstanceSocket, AnotherUsersListenerGetsNoArguments) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Endpoint endpoint("foreign");
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ::alarm(10);
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    // A bare listener that keeps whatever it is sent: what a planted socket would do.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto address = address_of(endpoint.socket);
    // Bound while running as kNobody, so the socket file at the shared name belongs to the other
    // user.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
      ::_exit(101);
    }
    (void)!::write(report[1], "L", 1);
    const int connection = ::accept(fd, nullptr, nullptr);
    char buffer[256];
    for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;) {
      (void)!::write(report[1], buffer, static_cast<std::size_t>(n));
    }
    ::_exit(0);
  }
  ::close(report[1]);
  char ready = 0;
  // Waits for the "L" that says the foreign listener is accepting.
  ASSERT_EQ(::read(report[0], &ready, 1), 1);

  const auto claim =
      claim_instance(endpoint.socket, endpoint.lock, encode_message("/secret", {"p"}));
  // With the name held by another user's socket, the claim neither hands over nor takes the name,
  // and runs alone.
  EXPECT_EQ(claim.kind, InstanceClaim::Kind::Alone);

  // The claim does not even connect to a socket of another user's: the planted listener is
  // still waiting to accept, and ends here.
  ::kill(child, SIGKILL);
  std::string received;
  char buffer[256];
  // EOF comes after the kill closes the child's write end; the parent closed its own after the
  // fork.
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Death by SIGKILL shows the child was still blocked in accept; had the claim connected and
  // closed, the child would have read EOF and exited with 0.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(received.find("/secret"), std::string::npos);
}

// An open connection to `path` that sends nothing until told; -1 on failure.
int connect_idle(const std::string& path) {
  // Returns the connected descriptor, which the caller must close.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto address = address_of(path);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

// Whether the listener closes this connection (within a generous bound): recv then sees EOF.
bool closed_by_listener(int fd) {
  timeval timeout{};
  timeout.tv_sec = 15;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char byte;
  return ::recv(fd, &byte, 1, 0) == 0;
}

// Peers that connect and then stall, by bad luck or on purpose, neither delay another copy's
// hand-over nor get anything delivered: each has one deadline for its whole message.
TEST(InstanceSocket, StalledPeersHoldUpNoHandOver) {
  struct Case {
    const char* name;
    // Each idle connection is opened before the hand-over and left silent.
    std::size_t idle;  // connections that send nothing
    bool trickle;      // one more that sends a byte every 100 ms, forever
  };
  const Case cases[] = {
      {"three idle peers", 3, false},
      {"a peer trickling bytes", 0, true},
      {"more idle peers than are read at once", InstanceListener::kMaxPeers + 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Endpoint endpoint("stalled");
    auto claim = claim_instance(endpoint.socket, endpoint.lock, "");
    ASSERT_EQ(claim.kind, InstanceClaim::Kind::Listening);
    Running running(claim.listener);

    std::vector<int> idle;
    for (std::size_t i = 0; i < c.idle; ++i) {
      idle.push_back(connect_idle(endpoint.socket));
      ASSERT_GE(idle.back(), 0);
    }
    // Set when a send fails, which means the listener cut off the trickling peer.
    std::atomic<bool> cut_off = false;
    std::thread trickler;
    if (c.trickle) {
      const int fd = connect_idle(endpoint.socket);
      ASSERT_GE(fd, 0);
      trickler = std::thread([fd, &cut_off] {
        // A well-formed start, never ended.
        const std::string bytes = encode_message("/slow", {"prog", "korvanta://slow"});
        // 300 sends at 100 ms each take up to 30 s, longer than the listener is expected to keep a
        // peer.
        for (int i = 0; i < 300; ++i) {
          if (::send(fd, &bytes[i % bytes.size()], 1, MSG_NOSIGNAL) != 1) {
            cut_off = true;
            break;
          }
          std::this_thread::sleep_for(100ms);
        }
        ::close(fd);
      });
    }

    const std::vector<std::string> args = {"prog", "korvanta://gorevler"};
    // The hand-over must get through while every stalled peer is still connected.
    EXPECT_EQ(claim_instance(endpoint.socket, endpoint.lock, encode_message("/next", args)).kind,
              InstanceClaim::Kind::HandedOver);
    // Arrives while every stalled peer is still connected.
    const auto messages = running.wait_for(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], (InstanceMessage{"/next", args}));

    for (const int fd : idle) {
      // Each idle peer must be closed by the listener once its deadline passes.
      EXPECT_TRUE(closed_by_listener(fd));
      ::close(fd);
    }
    if (trickler.joinable()) trickler.join();
    // Only the trickling case expects the peer to be cut off.
    EXPECT_EQ(cut_off.load(), c.trickle);
    // Stalled peers deliver nothing, so the count stays at one.
    EXPECT_EQ(running.wait_for(1).size(), 1u);
  }
}

TEST(InstanceSocket, CopiesStartedTogetherEndWithOneRunningCopy) {
  constexpr int kRounds = 20;
  constexpr int kCopies = 3;
  for (int round = 0; round < kRounds; ++round) {
    Endpoint endpoint("race");
    // Odd rounds start from a stale file, so replacing it is raced as well.
    if (round % 2 == 1) leave_stale_socket(endpoint.socket);
    int go[2], out[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(out), 0);
    std::vector<pid_t> children;
    for (int copy = 0; copy < kCopies; ++copy) {
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(go[1]);
        ::close(out[0]);
        ::alarm(10);
        char start;
        (void)!::read(go[0], &start, 1);  // EOF when the parent lets them all go at once
        // Every child reads EOF as soon as the parent closes its write end, so all copies claim at
        // nearly the same moment.
        auto claim = claim_instance(endpoint.socket, endpoint.lock,
                                    encode_message("/", {"copy", std::to_string(copy)}));
        if (claim.kind == InstanceClaim::Kind::HandedOver) {
          (void)!::write(out[1], "H", 1);
        } else if (claim.kind == InstanceClaim::Kind::Alone) {
          (void)!::write(out[1], "A", 1);
        } else {
          (void)!::write(out[1], "L", 1);
          int received = 0;
          // The winner stops itself after the other kCopies - 1 messages (2 of 3), so run returns
          // and "D" is written.
          claim.listener->run([&](InstanceMessage) {
            if (++received == kCopies - 1) claim.listener->stop();
          });
          (void)!::write(out[1], "D", 1);  // every other copy's message arrived here
        }
        ::_exit(0);
      }
      children.push_back(child);
    }
    ::close(go[0]);
    ::close(out[1]);
    ::close(go[1]);
    std::string outcomes;
    char buffer[64];
    // Reading until EOF needs every copy of out[1] closed: the parent's just above, and each
    // child's when it exits.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) outcomes.append(buffer, n);
    ::close(out[0]);
    for (pid_t child : children) ::waitpid(child, nullptr, 0);
    const auto count = [&](char c) { return std::count(outcomes.begin(), outcomes.end(), c); };
    // Exactly one listener, kCopies - 1 hand-overs and one completed run; any "A" breaks these
    // counts.
    EXPECT_EQ(count('L'), 1) << "round " << round << ": " << outcomes;
    EXPECT_EQ(count('H'), kCopies - 1) << "round " << round << ": " << outcomes;
    EXPECT_EQ(count('D'), 1) << "round " << round << ": " << outcomes;
  }
}

}  // namespace
}  // namespace shell::plugins
