// Building blocks for the shell's tests: grants, a context like the application's, headless apps.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/acl.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/detail/backend.hpp"
#include "shell/headless.hpp"

namespace shell::test {

inline constexpr const char* kPanelPattern = "https://panel.example.test/*";

inline std::vector<web::Glob> globs(const std::vector<std::string>& patterns) {
  std::vector<web::Glob> out;
  for (const std::string& pattern : patterns) {
    auto glob = web::Glob::compile(pattern);
    EXPECT_TRUE(glob.has_value()) << pattern;
    if (glob) out.push_back(std::move(*glob));
  }
  return out;
}

inline acl::Grant local_grant(const std::vector<std::string>& windows,
                              const std::vector<std::string>& webviews = {}) {
  return acl::Grant{acl::Origin{}, globs(windows), globs(webviews), std::nullopt};
}

inline acl::Grant remote_grant(const std::string& pattern, const std::vector<std::string>& windows,
                               const std::vector<std::string>& webviews = {}) {
  auto compiled = web::UrlPattern::parse(pattern);
  EXPECT_TRUE(compiled.has_value()) << pattern;
  acl::RemotePattern remote{std::make_shared<const web::UrlPattern>(std::move(*compiled)), pattern};
  return acl::Grant{acl::Origin{std::move(remote)}, globs(windows), globs(webviews), std::nullopt};
}

// The application's shape: each granted command for the start page and the panel, any window.
inline acl::Authority app_authority(const std::vector<std::string>& commands) {
  acl::Authority authority;
  for (const std::string& command : commands) {
    authority.allowed[command] = {local_grant({"*"}), remote_grant(kPanelPattern, {"*"})};
  }
  authority.app_manifest = true;
  return authority;
}

inline Context app_context(const std::vector<std::string>& commands) {
  Context context;
  context.config.product_name = "Korvanta";
  context.config.version = "2.5.0";
  context.package.name = "korvanta";
  context.package.version = *semver::parse("2.5.0");
  context.authority = app_authority(commands);
  return context;
}

inline web::Url url(std::string_view text) {
  auto parsed = web::Url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : web::Url{};
}

}  // namespace shell::test

namespace shell::test {

// A window page of the application's own assets, and one of the panel.
inline WindowUrl start_page() {
  return WindowUrl::app("index.html");
}
inline WindowUrl panel_page(std::string_view path = "/") {
  return WindowUrl::external(url(std::string("https://panel.example.test") + std::string(path)));
}

// Runs `fn` on a thread of its own and pumps the main-thread queue until it finishes, so a
// test can act as a worker whose window calls wait for the main thread.
template <class F>
auto from_worker(headless::Harness& harness, F fn) -> decltype(fn()) {
  using R = decltype(fn());
  std::optional<R> out;
  std::atomic<bool> done = false;
  std::thread worker([&] {
    out.emplace(fn());
    done = true;
  });
  harness.pump_until([&] { return done.load(); }, std::chrono::seconds(10));
  worker.join();
  return std::move(*out);
}

}  // namespace shell::test
