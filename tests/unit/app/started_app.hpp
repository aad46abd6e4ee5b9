// A started application as the program builds it (make_builder + build_context), on the
// headless backend, with a private state folder and single-instance socket per process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app_fixture.hpp"
#include "korvanta.hpp"
#include "shell/headless.hpp"
#include "shell/plugins/single_instance.hpp"
#include "temp_dir.hpp"

namespace korvanta::test {

class StartedApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window-state file and the single-instance socket stay this process's own.
    setenv("XDG_STATE_HOME", state_.path().c_str(), 1);
    auto context = build_context(embedded_assets());
    // One socket per application: a listener of an earlier test in this process may linger.
    static int apps = 0;
    context.config.identifier =
        "test.korvanta.startup.p" + std::to_string(getpid()) + "." + std::to_string(++apps);
    auto built = make_builder().build(std::move(context));
    ASSERT_TRUE(built.has_value()) << built.error().message;
    app_.emplace(std::move(*built));
    harness_.emplace(app_->handle());
  }

  void TearDown() override {
    // Hooks and listeners hold application handles, so the application outlives the test:
    // release the single-instance socket as the plug-in does at exit.
    if (app_) {
      if (auto* single = handle().plugin<shell::plugins::SingleInstance>()) {
        single->on_run_event(handle(), shell::RunEvent{shell::RunEvent::Kind::Exit});
      }
    }
    harness_.reset();
    app_.reset();
  }

  void setup() {
    auto done = setup_app(*app_);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  shell::AppHandle handle() const { return app_->handle(); }
  shell::headless::Harness& harness() { return *harness_; }
  shell::headless::HeadlessBackend& backend() { return harness_->backend(); }

  // Pumps the main thread until a window `label` exists.
  std::optional<shell::headless::WindowRecord> wait_for_window(const std::string& label) {
    harness_->pump_until([&] { return backend().record(label).has_value(); },
                         std::chrono::seconds(5));
    return backend().record(label);
  }

  TempDir state_;
  std::optional<shell::App> app_;
  std::optional<shell::headless::Harness> harness_;
};

}  // namespace korvanta::test
