// The single-instance plug-in in a headless application: the listener it starts, what it does
// with a hand-over, its clean-up at exit, and a real second process handing over.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "shell/plugins/deep_link.hpp"
#include "shell/plugins/process_arguments.hpp"
#include "shell/plugins/single_instance.hpp"
#include "support.hpp"

namespace shell::plugins {
namespace {

using namespace std::chrono_literals;

// State shared by the callback, which runs on another thread, and the test thread; every field is
// read and written under `mutex`. Captured through a shared_ptr, so the app's callbacks keep it
// alive.
struct Received {
  std::mutex mutex;
  // Lets a test check whether the deep-link event was emitted before the callback ran.
  std::vector<std::string> order;  // "event:<payload>" and "callback"
  std::vector<std::string> args;
  std::string cwd;
  // Starts true, so false can only come from the callback.
  bool on_main_thread = true;
  int callbacks = 0;
};

// Enables the DeepLink plug-in for one desktop scheme.
Json deep_link_config() {
  return Json{{"deep-link", {{"desktop", {{"schemes", {"korvanta"}}}}}}};
}

plugin_test::HeadlessApp build(const std::string& identifier,
                               const std::shared_ptr<Received>& received,
                               bool with_deep_link = true) {
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(std::make_unique<SingleInstance>(
      [received](AppHandle app, std::vector<std::string> args, std::string cwd) {
        std::lock_guard lock(received->mutex);
        received->order.push_back("callback");
        received->args = std::move(args);
        received->cwd = std::move(cwd);
        received->on_main_thread = app.on_main_thread();
        ++received->callbacks;
      }));
  if (with_deep_link) plugins.push_back(std::make_unique<DeepLink>());
  auto app =
      plugin_test::build(plugin_test::context(identifier, deep_link_config()), std::move(plugins));
  // Listeners are registered only if the build succeeded.
  if (app.app) {
    app.handle().listen(std::string(DeepLink::kEvent), [received](std::string_view payload) {
      std::lock_guard lock(received->mutex);
      received->order.push_back("event:" + std::string(payload));
    });
  }
  return app;
}

// Read under the lock because the callback increments it from the listener's thread.
int callbacks(const std::shared_ptr<Received>& received) {
  std::lock_guard lock(received->mutex);
  return received->callbacks;
}

// Removes the socket and lock files in the shared /tmp at scope exit, even when an ASSERT leaves
// the test early.
struct Cleanup {
  std::string identifier;
  ~Cleanup() {
    ::unlink(socket_path(identifier).c_str());
    ::unlink(lock_path(identifier).c_str());
  }
};

TEST(SingleInstancePlugin, DeepLinksGoOutBeforeTheCallbackRuns) {
  // A unique identifier keeps concurrent test processes from meeting at the same socket.
  const Cleanup files{plugin_test::unique_identifier("plugin")};
  auto received = std::make_shared<Received>();
  auto app = build(files.identifier, received);
  ASSERT_TRUE(app.app);
  auto* plugin = app.handle().plugin<SingleInstance>();
  ASSERT_NE(plugin, nullptr);
  // Building the app alone claims the instance and starts listening.
  EXPECT_TRUE(plugin->listening());
  EXPECT_TRUE(std::filesystem::exists(socket_path(files.identifier)));

  const std::vector<std::string> args = {"/usr/bin/korvanta", "--x", "korvanta://gorevler/1"};
  // The test process itself plays the second copy by calling claim_instance with the same paths.
  ASSERT_EQ(claim_instance(socket_path(files.identifier), lock_path(files.identifier),
                           encode_message("/home/u", args))
                .kind,
            InstanceClaim::Kind::HandedOver);
  auto harness = app.harness();
  // The callback runs on the listener's thread, but the main loop must be pumped for the hand-over
  // to complete.
  ASSERT_TRUE(harness.pump_until([&] { return callbacks(received) == 1; }));

  std::lock_guard lock(received->mutex);
  EXPECT_EQ(received->order,
            (std::vector<std::string>{R"(event:["korvanta://gorevler/1"])", "callback"}));
  EXPECT_EQ(received->args, args);
  EXPECT_EQ(received->cwd, "/home/u");
  // The callback is expected off the main thread.
  EXPECT_FALSE(received->on_main_thread);
  // The hand-over also updates DeepLink's current links.
  auto current = app.handle().plugin<DeepLink>()->current();
  ASSERT_TRUE(current.has_value());
  ASSERT_EQ(current->size(), 1u);
  EXPECT_EQ(current->front().href(), "korvanta://gorevler/1");
}

TEST(SingleInstancePlugin, WithoutLinksOnlyTheCallbackRuns) {
  const Cleanup files{plugin_test::unique_identifier("plugin")};
  auto received = std::make_shared<Received>();
  auto app = build(files.identifier, received);
  ASSERT_TRUE(app.app);
  ASSERT_EQ(claim_instance(socket_path(files.identifier), lock_path(files.identifier),
                           encode_message("", {"/usr/bin/korvanta"}))
                .kind,
            InstanceClaim::Kind::HandedOver);
  auto harness = app.harness();
  ASSERT_TRUE(harness.pump_until([&] { return callbacks(received) == 1; }));
  std::lock_guard lock(received->mutex);
  // Without a link argument no event is emitted at all.
  EXPECT_EQ(received->order, (std::vector<std::string>{"callback"}));
  // An empty working directory is passed on unchanged.
  EXPECT_EQ(received->cwd, "");
}

TEST(SingleInstancePlugin, WorksWithoutTheDeepLinkPlugin) {
  const Cleanup files{plugin_test::unique_identifier("plugin")};
  auto received = std::make_shared<Received>();
  auto app = build(files.identifier, received, /*with_deep_link=*/false);
  ASSERT_TRUE(app.app);
  ASSERT_EQ(claim_instance(socket_path(files.identifier), lock_path(files.identifier),
                           encode_message("/", {"p", "korvanta://a"}))
                .kind,
            InstanceClaim::Kind::HandedOver);
  auto harness = app.harness();
  ASSERT_TRUE(harness.pump_until([&] { return callbacks(received) == 1; }));
  std::lock_guard lock(received->mutex);
  // Without DeepLink a link argument produces no event, and the callback still runs.
  EXPECT_EQ(received->order, (std::vector<std::string>{"callback"}));
}

TEST(SingleInstancePlugin, ExitReleasesTheSocketForTheNextCopy) {
  const Cleanup files{plugin_test::unique_identifier("plugin")};
  auto received = std::make_shared<Received>();
  auto app = build(files.identifier, received);
  ASSERT_TRUE(app.app);
  auto harness = app.harness();
  // Running to exit must remove the socket file and end listening.
  EXPECT_EQ(harness.run(*app.app, {}, [] {}), 0);
  EXPECT_FALSE(std::filesystem::exists(socket_path(files.identifier)));
  EXPECT_FALSE(app.handle().plugin<SingleInstance>()->listening());

  // A copy started later becomes the listener, which shows the lock is free as well; it is stopped
  // so its file is removed.
  auto next = claim_instance(socket_path(files.identifier), lock_path(files.identifier), "");
  EXPECT_EQ(next.kind, InstanceClaim::Kind::Listening);
  if (next.listener) next.listener->stop();
}

TEST(SingleInstancePlugin, ASecondProcessHandsOverAndExitsWithZero) {
  const Cleanup files{plugin_test::unique_identifier("process")};
  // The second copy is forked before this process has any thread, and waits for a go.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  // Forked before build starts any thread, because a forked child keeps only the thread that
  // called fork.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(go[1]);
    ::alarm(20);
    char start;
    // The child waits until the parent is listening; a failed read exits with 10.
    if (::read(go[0], &start, 1) != 1) ::_exit(10);
    auto unused = std::make_shared<Received>();
    // A successful hand-over is expected to end this process inside build with status 0, so
    // returning from it, with or without an app, counts as failure.
    auto second = build(files.identifier, unused);
    ::_exit(second.app ? 11 : 12);  // reaching here means no hand-over happened
  }
  ::close(go[0]);

  auto received = std::make_shared<Received>();
  // The parent must build and listen before it lets the child go, or the child could become the
  // running copy.
  auto app = build(files.identifier, received);
  ASSERT_TRUE(app.app);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);

  auto harness = app.harness();
  // A longer bound than the default, since the child has to build a whole app.
  EXPECT_TRUE(harness.pump_until([&] { return callbacks(received) == 1; }, 15s));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  // Status 0 is the hand-over; 10, 11 and 12 mark the child's failures.
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::lock_guard lock(received->mutex);
  // The child is this same program, so its arguments are ours.
  EXPECT_EQ(received->args, process_arguments());
  // fork also keeps the working directory, so the cwd handed over equals ours.
  EXPECT_EQ(received->cwd, std::filesystem::current_path().string());
}

}  // namespace
}  // namespace shell::plugins
