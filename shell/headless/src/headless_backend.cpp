/*
 * In-memory backend that records every window operation and platform request instead of showing
 * anything, with one task queue standing in for the main-thread event loop. post appends tasks
 * under queue_mutex_ and wakes waiters; pump drains them on the calling thread; run executes an
 * optional driver body, then blocks on the queue until quit sets a code. Window state lives in
 * WindowRecords keyed by label under records_mutex_, with order_ keeping first-creation order;
 * HeadlessWindow objects change them through update and raise events through report, which
 * forwards to the attached Core. Setters such as set_monitors or fail_window_creation inject
 * conditions, and getters read back what was recorded.
 */
#include <algorithm>
#include <cstdio>

#include "headless_window.hpp"
#include "shell/detail/core.hpp"

namespace shell::headless {

// The constructing thread counts as the main thread for on_main_thread, and one 1920x1080 monitor
// at the origin with scale 1.0 exists until set_monitors replaces it.
HeadlessBackend::HeadlessBackend()
    : main_thread_(std::this_thread::get_id()),
      monitors_{Monitor{Position{0, 0}, Size{1920, 1080}, 1.0}} {}

HeadlessBackend::~HeadlessBackend() {
  // Queued work may hold windows whose destructors reach back here: drop it while all is alive.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_mutex_);
    // Swapped out under the lock but destroyed after it is released: a task's destructor that
    // calls post would otherwise lock the non-recursive queue_mutex_ a second time.
    dropped.swap(queue_);
  }
  dropped.clear();
}

result<void> HeadlessBackend::attach(detail::Core& core) {
  // Until attach, report drops every event and create_window keeps app paths unresolved.
  core_ = &core;
  return {};
}

bool HeadlessBackend::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

void HeadlessBackend::post(std::function<void()> fn) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(fn));
  }
  // Notified after the lock is released, waking both run and pump_until.
  queue_changed_.notify_all();
}

// Takes one task at a time and releases the lock before running it, so a task may post more; those
// also run in this same call. Answers how many tasks ran.
std::size_t HeadlessBackend::pump() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
    task = nullptr;
    ++ran;
  }
  return ran;
}

bool HeadlessBackend::pump_until(const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout) {
  // `done` may turn true on another thread without anything being posted (a worker finishing),
  // so an empty queue is waited on in short slices rather than until the next post.
  constexpr auto kSlice = std::chrono::milliseconds(2);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    // done is checked after each pump, so even a zero timeout pumps once and checks once before
    // giving up.
    if (done()) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::unique_lock lock(queue_mutex_);
    // Example: with 10 ms left, this waits at most 2 ms, returning early as soon as a task is
    // queued; the next pass then pumps it.
    queue_changed_.wait_until(lock, std::min(deadline, now + kSlice),
                              [&] { return !queue_.empty(); });
  }
}

void HeadlessBackend::set_driver(std::function<void()> body) {
  driver_ = std::move(body);
}

bool HeadlessBackend::running() const {
  std::lock_guard lock(queue_mutex_);
  return running_;
}

std::optional<int> HeadlessBackend::quit_code() const {
  std::lock_guard lock(queue_mutex_);
  return quit_code_;
}

// Each run clears the previous quit code, so quit called before run has no effect on it.
int HeadlessBackend::run(std::function<void()> ready) {
  {
    std::lock_guard lock(queue_mutex_);
    running_ = true;
    quit_code_.reset();
  }
  ready();
  // With a driver, its body runs on this thread after pending tasks are pumped; if it never called
  // quit, the code defaults to 0, so the loop below stops at once and leaves any tasks still
  // queued unrun.
  if (driver_) {
    auto body = std::move(driver_);
    // A moved-from std::function is left in an unspecified state, so it is emptied explicitly; a
    // later run then skips the driver.
    driver_ = nullptr;
    pump();
    body();
    std::lock_guard lock(queue_mutex_);
    if (!quit_code_) quit_code_ = 0;
  }
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue_mutex_);
      // A quit code wins over pending tasks: tasks still queued after quit stay in the queue until
      // the destructor drops them.
      queue_changed_.wait(lock, [&] { return quit_code_ || !queue_.empty(); });
      if (quit_code_) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
  std::lock_guard lock(queue_mutex_);
  running_ = false;
  // The loop only ends by the quit-code break, so the optional always holds a value here.
  return *quit_code_;
}

void HeadlessBackend::quit(int code) {
  {
    std::lock_guard lock(queue_mutex_);
    // The first code wins until the next run: quit(3) then quit(0) makes run return 3.
    if (!quit_code_) quit_code_ = code;
  }
  queue_changed_.notify_all();
}

result<std::unique_ptr<detail::BackendWindow>> HeadlessBackend::create_window(
    const WindowBuilder::Options& options) {
  Monitor first;
  {
    std::lock_guard lock(records_mutex_);
    // An injected failure is one-shot: the next creation consumes and clears it.
    if (creation_failure_) {
      std::string message = std::move(*creation_failure_);
      creation_failure_.reset();
      return fail(message);
    }
    // With no monitors, centring uses a default-constructed Monitor.
    if (!monitors_.empty()) first = monitors_.front();
  }
  WindowRecord record;
  record.label = options.label;
  // App paths go through the core's local URL when attached; external URLs use their href.
  record.url = options.url.is_app()
                   ? (core_ ? core_->local_url(options.url.app_path) : options.url.app_path)
                   : options.url.external_url->href();
  record.title = options.title;
  record.size =
      Size{static_cast<std::uint32_t>(options.width), static_cast<std::uint32_t>(options.height)};
  // A minimum size is recorded only when both dimensions are given.
  if (options.min_width && options.min_height) {
    record.min_size = Size{static_cast<std::uint32_t>(*options.min_width),
                           static_cast<std::uint32_t>(*options.min_height)};
  }
  record.centered = options.center;
  if (options.center) {
    // Centred on the first monitor with signed arithmetic: 800x600 on 1920x1080 at the origin
    // gives (560, 240); a 2000-wide window gives x = -40.
    record.position = Position{first.position.x + (static_cast<std::int32_t>(first.size.width) -
                                                   static_cast<std::int32_t>(record.size.width)) /
                                                      2,
                               first.position.y + (static_cast<std::int32_t>(first.size.height) -
                                                   static_cast<std::int32_t>(record.size.height)) /
                                                      2};
  }
  record.drag_drop_handler = options.drag_drop_handler;
  {
    std::lock_guard lock(records_mutex_);
    // Reusing a label replaces its record but keeps its original place in order_.
    if (!records_.contains(options.label)) order_.push_back(options.label);
    records_.insert_or_assign(options.label, std::move(record));
  }
  // The HeadlessWindow constructor registers the new window in live_.
  return std::unique_ptr<detail::BackendWindow>(std::make_unique<HeadlessWindow>(*this, options));
}

result<void> HeadlessBackend::set_menu(const Menu& menu) {
  std::lock_guard lock(records_mutex_);
  menu_ = menu;
  return {};
}

std::vector<Monitor> HeadlessBackend::monitors() const {
  std::lock_guard lock(records_mutex_);
  return monitors_;
}

result<void> HeadlessBackend::open_uri(const std::string& uri) {
  std::lock_guard lock(records_mutex_);
  opened_.push_back(uri);
  return {};
}

result<void> HeadlessBackend::notify(const Notification& notification) {
  std::lock_guard lock(records_mutex_);
  notifications_.push_back(notification);
  return {};
}

result<void> HeadlessBackend::set_badge(std::optional<std::int64_t> count) {
  std::lock_guard lock(records_mutex_);
  badges_.push_back(count);
  return {};
}

double HeadlessBackend::idle_seconds() {
  std::lock_guard lock(records_mutex_);
  return idle_seconds_;
}

std::optional<std::filesystem::path> HeadlessBackend::downloads_dir() {
  std::lock_guard lock(records_mutex_);
  return downloads_dir_;
}

result<void> HeadlessBackend::launch_detached(const std::filesystem::path& program,
                                              const std::vector<std::string>& args) {
  // Nothing is started: the command line goes to stderr and into launches_.
  std::string line = "headless relaunch: " + program.string();
  for (const std::string& arg : args) line += " " + arg;
  std::fprintf(stderr, "%s\n", line.c_str());
  // Flushed at once rather than left in the stream buffer.
  std::fflush(stderr);
  std::lock_guard lock(records_mutex_);
  launches_.push_back(LaunchRecord{program, args});
  return {};
}

std::optional<WindowRecord> HeadlessBackend::record(const std::string& label) const {
  std::lock_guard lock(records_mutex_);
  auto it = records_.find(label);
  if (it == records_.end()) return std::nullopt;
  // Answers a copy, so later changes to the window do not show in it.
  return it->second;
}

std::vector<std::string> HeadlessBackend::labels() const {
  std::lock_guard lock(records_mutex_);
  return order_;
}

std::vector<std::optional<std::int64_t>> HeadlessBackend::badge_history() const {
  std::lock_guard lock(records_mutex_);
  return badges_;
}

std::vector<Notification> HeadlessBackend::notifications() const {
  std::lock_guard lock(records_mutex_);
  return notifications_;
}

std::vector<std::string> HeadlessBackend::opened_urls() const {
  std::lock_guard lock(records_mutex_);
  return opened_;
}

std::optional<Menu> HeadlessBackend::menu() const {
  std::lock_guard lock(records_mutex_);
  return menu_;
}

std::vector<LaunchRecord> HeadlessBackend::launches() const {
  std::lock_guard lock(records_mutex_);
  return launches_;
}

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(records_mutex_);
  monitors_ = std::move(monitors);
}

void HeadlessBackend::set_idle_seconds(double seconds) {
  std::lock_guard lock(records_mutex_);
  idle_seconds_ = seconds;
}

void HeadlessBackend::set_downloads_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(records_mutex_);
  downloads_dir_ = std::move(dir);
}

void HeadlessBackend::fail_window_creation(std::optional<std::string> message) {
  std::lock_guard lock(records_mutex_);
  creation_failure_ = std::move(message);
}

// live_ is filled by each HeadlessWindow constructor and emptied by destroy or the window's
// destructor; this answers nullptr after either.
HeadlessWindow* HeadlessBackend::live_window(const std::string& label) const {
  auto it = live_.find(label);
  return it == live_.end() ? nullptr : it->second;
}

void HeadlessBackend::update(const std::string& label,
                             const std::function<void(WindowRecord&)>& change) {
  // change runs while records_mutex_ is held, so it must not call anything that locks that mutex;
  // an unknown label does nothing.
  std::lock_guard lock(records_mutex_);
  auto it = records_.find(label);
  if (it != records_.end()) change(it->second);
}

void HeadlessBackend::report(const std::string& label, WindowEvent event) {
  // Delivered synchronously on the calling thread.
  if (core_) core_->window_event(label, event);
}

// Every other focused record loses focus; the target gains it only if it exists and is not
// destroyed, yet the others lose focus either way. Focused is raised only when the target was not
// already focused, so a repeated focus reports nothing.
void HeadlessBackend::focus_only(const std::string& label, bool report_now) {
  std::vector<std::string> lost;
  bool gained = false;
  {
    std::lock_guard lock(records_mutex_);
    for (auto& [other, record] : records_) {
      if (other != label && record.focused) {
        record.focused = false;
        lost.push_back(other);
      }
    }
    if (auto it = records_.find(label); it != records_.end() && !it->second.destroyed) {
      gained = !it->second.focused;
      it->second.focused = true;
    }
  }
  // Events are gathered under the lock and delivered after it is released, since Core handlers may
  // call back into the backend.
  auto deliver = [&](const std::string& which, WindowEvent::Kind kind) {
    if (report_now) {
      report(which, WindowEvent{kind});
    } else {
      post([this, which, kind] { report(which, WindowEvent{kind}); });
    }
  };
  // Unfocused events come before Focused, whether reported now or posted.
  for (const std::string& other : lost) deliver(other, WindowEvent::Kind::Unfocused);
  if (gained) deliver(label, WindowEvent::Kind::Focused);
}

}  // namespace shell::headless
