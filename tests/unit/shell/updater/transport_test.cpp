// The libcurl transport against loopback only: what it must refuse.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shell/updater/transport.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;

std::shared_ptr<shell::updater::Transport> transport() {
  return shell::updater::make_curl_transport({5s, 5s});
}

shell::updater::HttpRequest request(std::string url) {
  return {std::move(url), "application/json", "korvanta-updater/test", 1024};
}

// Binds a loopback socket with port zero, so the kernel picks an unused port. getsockname reads
// that port back and the socket is closed, leaving the port with nothing listening until a caller
// starts a server there.
int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// A plain TCP connect to loopback. It returns true only once some process is listening on the
// port; SelfSignedServer polls it to learn when openssl has started.
bool accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// `openssl s_server` with a self-signed certificate for 127.0.0.1, for a bounded number of
// connections.
class SelfSignedServer {
 public:
  explicit SelfSignedServer(const test::TempDir& dir) {
    const auto key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
    if (test::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                   "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert}) != 0) {
      return;
    }
    port_ = free_port();
    // -naccept 3 makes the server exit after three connections, and the readiness probe below uses
    // one of them.
    std::vector<std::string> args = {"openssl",  "s_server", "-quiet",  "-www",
                                     "-naccept", "3",        "-accept", std::to_string(port_),
                                     "-cert",    cert,       "-key",    key};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp searches PATH for openssl. On failure pid_ becomes -1, so the loop below never
    // polls and the destructor signals nothing.
    if (posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Tries at most 100 times, 50 ms apart (about five seconds), before giving up with ready_
    // false.
    for (int i = 0; pid_ > 0 && i < 100 && !ready_; ++i) {
      ready_ = accepts(port_);
      if (!ready_) std::this_thread::sleep_for(50ms);
    }
  }
  // SIGTERM stops a server that is still accepting, and waitpid reaps it so no zombie outlives the
  // test.
  ~SelfSignedServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool ready_ = false;
};

TEST(CurlTransport, RefusesPlainHttp) {
  // Port 9 on loopback is only a target: the test requires the error message to quote the refused
  // URL.
  auto r = transport()->get(request("http://127.0.0.1:9/x"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("http://127.0.0.1:9/x"), std::string::npos) << r.error().message;
}

TEST(CurlTransport, ReportsConnectionErrors) {
  const int port = free_port();  // nothing listens there
  auto r = transport()->get(request("https://127.0.0.1:" + std::to_string(port) + "/x"));
  ASSERT_FALSE(r);
  // The message must name the host that could not be reached.
  EXPECT_NE(r.error().message.find("127.0.0.1"), std::string::npos) << r.error().message;
}

TEST(CurlTransport, RefusesAnUntrustedCertificate) {
  test::TempDir dir;
  SelfSignedServer server(dir);
  // Skips rather than fails where openssl is missing or its server never began listening.
  if (!server.ready()) GTEST_SKIP() << "could not start openssl s_server";
  auto r = transport()->get(request("https://127.0.0.1:" + std::to_string(server.port()) + "/"));
  ASSERT_FALSE(r) << "a self-signed certificate was accepted";
  EXPECT_NE(r.error().message.find("certificate"), std::string::npos) << r.error().message;
}

}  // namespace
