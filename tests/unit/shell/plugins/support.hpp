// Shared pieces of the plug-in tests: temporary folders, unique names, headless applications.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/acl.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/headless.hpp"
#include "shell/plugin.hpp"
#include "shell/plugins/single_instance.hpp"
#include "temp_dir.hpp"

namespace plugin_test {

// A name no other test process uses at the same time: the socket lives in the shared /tmp.
inline std::string unique_identifier(const std::string& stem) {
  static std::atomic<int> counter = 0;
  return "korvanta-test." + stem + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter++);
}

using korvanta::test::TempDir;

// Every listed command allowed for local pages in any window.
inline shell::acl::Authority allow(const std::vector<std::string>& commands) {
  shell::acl::Authority authority;
  for (const auto& command : commands) {
    auto any = web::Glob::compile("*");
    EXPECT_TRUE(any.has_value());
    authority.allowed[command] = {
        shell::acl::Grant{shell::acl::Origin{}, {*any}, {}, std::nullopt}};
  }
  authority.app_manifest = true;
  return authority;
}

inline shell::Context context(std::string identifier, shell::Json plugins = shell::Json::object(),
                              const std::vector<std::string>& commands = {}) {
  shell::Context context;
  context.config.product_name = "Korvanta";
  context.config.version = "2.5.0";
  context.config.identifier = std::move(identifier);
  context.config.plugins = std::move(plugins);
  context.package.name = "korvanta";
  context.authority = allow(commands);
  return context;
}

// A headless application built from `plugins`; the test's thread is its main thread.
struct HeadlessApp {
  std::optional<shell::App> app;
  shell::headless::HeadlessBackend* backend = nullptr;

  shell::AppHandle handle() const { return app->handle(); }
  shell::headless::Harness harness() const { return shell::headless::Harness(handle()); }
};

inline HeadlessApp build(shell::Context context,
                         std::vector<std::unique_ptr<shell::Plugin>> plugins) {
  auto backend = std::make_unique<shell::headless::HeadlessBackend>();
  HeadlessApp out;
  out.backend = backend.get();
  shell::Builder builder(std::move(backend));
  for (auto& plugin : plugins) builder.plugin(std::move(plugin));
  auto app = builder.build(std::move(context));
  EXPECT_TRUE(app.has_value()) << (app ? "" : app.error().message);
  if (app) out.app.emplace(std::move(*app));
  return out;
}

// Runs a listener on a thread and collects what it hands on; stops and joins on the way out.
class Running {
 public:
  explicit Running(std::shared_ptr<shell::plugins::InstanceListener> listener)
      : listener_(std::move(listener)) {
    thread_ = std::thread([this] {
      listener_->run([this](shell::plugins::InstanceMessage message) {
        {
          std::lock_guard lock(mutex_);
          messages_.push_back(std::move(message));
        }
        changed_.notify_all();
      });
      std::lock_guard lock(mutex_);
      returned_ = true;
      changed_.notify_all();
    });
  }
  ~Running() {
    listener_->stop();
    thread_.join();
  }
  std::vector<shell::plugins::InstanceMessage> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return messages_.size() >= count; });
    return messages_;
  }
  bool wait_returned() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return returned_; });
  }

 private:
  std::shared_ptr<shell::plugins::InstanceListener> listener_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<shell::plugins::InstanceMessage> messages_;
  bool returned_ = false;
  std::thread thread_;
};

}  // namespace plugin_test
