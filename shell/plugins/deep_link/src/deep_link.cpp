/*
 * Keeps the application's deep links, meaning URLs whose scheme is one of the configured schemes.
 * initialize() reads and lower-cases the schemes, then scans this process's own arguments and
 * stores any matches as the current links without emitting an event. Later lists go through
 * report() or report_args(). Each emits kEvent to the application on the main thread and then
 * replaces the current links. The "get_current" page command answers with the stored list, so a
 * page that loads after an event can still read it. schemes_ and current_ are shared between
 * threads and guarded by mutex_.
 */
#include "shell/plugins/deep_link.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <utility>

#include "shell/invoke.hpp"
#include "shell/plugins/process_arguments.hpp"

namespace shell::embedded {
std::string_view deep_link_page_script();
}

namespace shell::plugins {
namespace {

constexpr std::array<std::string_view, 1> kCommands = {"get_current"};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A null config, a missing or null "desktop", or a missing or null "schemes" each give an empty
// list, so no argument ever matches. A present value of the wrong type fails the build. For
// example, {"desktop": {"schemes": ["MyApp"]}} gives ["myapp"].
result<std::vector<std::string>> read_schemes(const Json& config) {
  std::vector<std::string> schemes;
  if (config.is_null()) return schemes;
  if (!config.is_object()) return fail("deep-link: the configuration must be an object");
  const auto desktop = config.find("desktop");
  if (desktop == config.end() || desktop->is_null()) return schemes;
  if (!desktop->is_object()) return fail("deep-link: \"desktop\" must be an object");
  const auto list = desktop->find("schemes");
  if (list == desktop->end() || list->is_null()) return schemes;
  if (!list->is_array()) return fail("deep-link: \"desktop.schemes\" must be an array of texts");
  for (const auto& scheme : *list) {
    if (!scheme.is_string()) return fail("deep-link: \"desktop.schemes\" must hold texts only");
    schemes.push_back(ascii_lower(scheme.get<std::string>()));
  }
  return schemes;
}

// Signals once: when the posted task has run, or when the loop drops it unrun, so that the
// waiter never outlives a task that will not come.
class Completion {
 public:
  void set() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

class CompletionGuard {
 public:
  explicit CompletionGuard(std::shared_ptr<Completion> completion)
      : completion_(std::move(completion)) {}
  CompletionGuard(const CompletionGuard&) = delete;
  CompletionGuard& operator=(const CompletionGuard&) = delete;
  ~CompletionGuard() { completion_->set(); }
  void set() const { completion_->set(); }

 private:
  std::shared_ptr<Completion> completion_;
};

}  // namespace

std::string_view DeepLink::page_script() {
  return shell::embedded::deep_link_page_script();
}

std::span<const std::string_view> DeepLink::commands() {
  return kCommands;
}

result<void> DeepLink::initialize(const AppHandle& /*app*/, const Json& config) {
  auto schemes = read_schemes(config);
  // A malformed configuration is returned as the error, which stops the application build.
  if (!schemes) return std::unexpected(schemes.error());
  {
    std::lock_guard lock(mutex_);
    schemes_ = std::move(*schemes);
  }
  // Links given at launch are only stored here, with no event. Reading the arguments happens
  // outside the lock because links_in() takes the same mutex through schemes().
  auto links = links_in(process_arguments());
  std::lock_guard lock(mutex_);
  // With no matching argument, current_ stays nullopt, so "get_current" answers null rather than
  // an empty array.
  if (!links.empty()) current_ = std::move(links);
  return {};
}

std::vector<std::string> DeepLink::schemes() const {
  std::lock_guard lock(mutex_);
  return schemes_;
}

std::vector<web::Url> DeepLink::links_in(std::span<const std::string> args) const {
  const auto wanted = schemes();
  std::vector<web::Url> links;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto url = web::Url::parse(args[i]);
    if (!url) continue;
    // The parser lower-cases the scheme; the configured ones were lower-cased on reading.
    const std::string scheme = ascii_lower(url->scheme());
    if (std::find(wanted.begin(), wanted.end(), scheme) != wanted.end()) {
      links.push_back(std::move(*url));
    }
  }
  return links;
}

std::optional<std::vector<web::Url>> DeepLink::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::string DeepLink::payload(std::span<const web::Url> urls) {
  std::vector<std::string> texts;
  texts.reserve(urls.size());
  for (const auto& url : urls) texts.push_back(url.href());
  return payload(texts);
}

std::string DeepLink::payload(std::span<const std::string> texts) {
  Json list = Json::array();
  for (const auto& text : texts) list.push_back(text);
  // Compact, "/" and non-ASCII as they are, controls as \u00xx; ill-formed UTF-8 (no href has
  // it) is replaced rather than thrown over.
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void DeepLink::report_now(std::vector<web::Url> urls) {
  // The event is emitted before the store, and the list is kept even when the application is gone
  // and nothing was emitted.
  if (const auto app = application()) app->emit(std::string(kEvent), payload(urls));
  std::lock_guard lock(mutex_);
  current_ = std::move(urls);
}

void DeepLink::report(std::vector<web::Url> urls) {
  const auto app = application();
  // Without an application the list is stored directly, so a report before linking or after
  // teardown still updates current().
  if (!app || app->on_main_thread()) {
    report_now(std::move(urls));
  } else {
    app->post([this, urls = std::move(urls)]() mutable { report_now(std::move(urls)); });
  }
}

void DeepLink::report_args(std::span<const std::string> args) {
  auto links = links_in(args);
  if (links.empty()) return;
  auto app = application();
  if (!app || app->on_main_thread()) {
    report_now(std::move(links));
    return;
  }
  auto completion = std::make_shared<Completion>();
  {
    // The inner scope drops this local owner before the wait. The lambda is then the guard's only
    // owner, so destroying the lambda unrun still signals the waiter, and the wait cannot block on
    // its own reference.
    auto guard = std::make_shared<const CompletionGuard>(completion);
    app->post([this, links = std::move(links), guard]() mutable {
      report_now(std::move(links));
      guard->set();
    });
  }
  app.reset();  // the wait must not keep the application alive
  completion->wait();
}

bool DeepLink::handle_command(std::string_view command, Invoke& invoke) {
  if (command != "get_current") return false;
  const auto links = current();
  if (!links) {
    invoke.reply.resolve(nullptr);
    return true;
  }
  Json list = Json::array();
  for (const auto& url : *links) list.push_back(url.href());
  invoke.reply.resolve(std::move(list));
  return true;
}

}  // namespace shell::plugins
