// A headless application wired as run() wires it (make_builder), with a state folder and a
// single-instance identifier of its own, so that tests never meet each other.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvanta.hpp"
#include "settings.hpp"
#include "shell/headless.hpp"
#include "temp_dir.hpp"

namespace korvanta::test {

using shell::headless::Harness;
using namespace std::chrono_literals;

inline std::string host() {
  return std::string(settings::kHost);
}
inline std::string panel(std::string_view path) {
  return "https://" + host() + std::string(path);
}
inline web::Url url(std::string_view text) {
  auto parsed = web::Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : web::Url();
}

// Builds the application, runs its loop and plays `body` inside it. `setup` replaces the
// application's setup hook when given.
inline void play(const std::function<void(Harness&)>& body,
                 shell::SetupHook setup = korvanta::setup_app, int exit_code = 0) {
  TempDir state;
  setenv("XDG_STATE_HOME", state.path().c_str(), 1);
  shell::Builder builder = make_builder();
  builder.setup(std::move(setup));
  auto context = build_context(embedded_assets());
  static int apps = 0;
  context.config.identifier =
      "test.korvanta.app.p" + std::to_string(getpid()) + "." + std::to_string(++apps);
  // An update check stays on this machine: nothing listens on the discard port.
  context.config.plugins["updater"]["endpoints"] = {"https://127.0.0.1:9/guncelleme.json"};
  auto app = builder.build(std::move(context));
  ASSERT_TRUE(app) << app.error().message;
  Harness harness(app->handle());
  int code = harness.run(*app, on_run_event, [&] { body(harness); });
  EXPECT_EQ(code, exit_code);
}

// Runs `work` on a thread of its own, as the shell's listeners and tasks do, pumping the main
// thread until it is done.
inline void off_main(Harness& h, const std::function<void()>& work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([&, done] {
    work();
    done->store(true);
  });
  EXPECT_TRUE(h.pump_until([&] { return done->load(); }, 10s));
  worker.join();
}

inline shell::headless::WindowRecord record(const Harness& h, const std::string& label) {
  auto r = h.window(label);
  EXPECT_TRUE(r) << "no window " << label;
  return r ? *r : shell::headless::WindowRecord{};
}

// The windows opened since `before` (labels in creation order).
inline std::vector<std::string> new_labels(const Harness& h, std::size_t before) {
  auto labels = h.backend().labels();
  return std::vector<std::string>(labels.begin() + static_cast<std::ptrdiff_t>(before),
                                  labels.end());
}

inline std::vector<std::string> tail(const std::vector<std::string>& calls, std::size_t n) {
  return std::vector<std::string>(
      calls.end() - static_cast<std::ptrdiff_t>(std::min(n, calls.size())), calls.end());
}

// Puts "main" on a panel page, as the start page does once the panel answers.
inline void main_on_panel(Harness& h, std::string_view path = "/panel") {
  ASSERT_TRUE(h.navigate("main", url(panel(path))));
}

inline std::optional<double> stored_zoom(const Harness& h, const std::string& label) {
  auto& zoom = h.app().state<Yakinlik>();
  std::lock_guard lock(zoom.mutex);
  auto it = zoom.factors.find(label);
  if (it == zoom.factors.end()) return std::nullopt;
  return it->second;
}

}  // namespace korvanta::test
