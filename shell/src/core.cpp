/*
 * Holds the state behind every handle: the backend, plug-ins indexed by their dynamic type,
 * type-keyed managed state, handlers, menu ids and event listeners. It also runs work on the
 * backend's main thread, inline or posted, optionally waiting for it. build reads the program
 * path, stores the context and initializes each plug-in with its config section before it attaches
 * the backend. Handler lists reachable from other threads are guarded by handlers_mutex_ and
 * copied out before calling, so a handler may register or emit again.
 */
#include "shell/detail/core.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>

namespace shell::detail {

WindowCore::WindowCore(std::weak_ptr<Core> core, WindowBuilder::Options options)
    : core_(std::move(core)), options_(std::move(options)) {}

Core::Core(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

Core::~Core() {
  // Native windows go before the backend that made them; handles that outlive the core fail.
  std::lock_guard lock(windows_mutex_);
  for (auto& [label, window] : windows_) window->drop_native();
}

// Returns whether fn ran. On the main thread it runs inline; with wait false it returns true once
// posted, not once run; with wait true it blocks until the backend either runs the call or
// discards it unrun.
bool Core::run_on_main(std::function<void()> fn, bool wait) {
  if (backend_->on_main_thread()) {
    fn();
    return true;
  }
  if (!wait) {
    backend_->post(std::move(fn));
    return true;
  }
  struct Rendezvous {
    std::mutex mutex;
    std::condition_variable settled_cv;
    bool settled = false;
    bool ran = false;
    // First settle wins: after a normal run, the guard's destructor settles again with false, and
    // that must not overwrite ran.
    void settle(bool did_run) {
      {
        std::lock_guard lock(mutex);
        if (settled) return;
        settled = true;
        ran = did_run;
      }
      settled_cv.notify_all();
    }
  };
  // Settles the wait when the backend drops the call unrun, so the caller is not left hanging.
  struct DropGuard {
    explicit DropGuard(std::shared_ptr<Rendezvous> r) : rendezvous(std::move(r)) {}
    DropGuard(const DropGuard&) = delete;
    DropGuard& operator=(const DropGuard&) = delete;
    ~DropGuard() { rendezvous->settle(false); }
    std::shared_ptr<Rendezvous> rendezvous;
  };
  auto rendezvous = std::make_shared<Rendezvous>();
  auto guard = std::make_shared<DropGuard>(rendezvous);
  backend_->post([fn = std::move(fn), guard, rendezvous] {
    fn();
    rendezvous->settle(true);
  });
  // Now the posted closure is the guard's only owner, so the guard's destructor fires exactly when
  // the backend runs or destroys the closure. Had this reference been kept, a dropped call would
  // never settle.
  guard.reset();
  std::unique_lock lock(rendezvous->mutex);
  // The predicate guards against spurious wakeups and against a settle that happened before the
  // wait began.
  rendezvous->settled_cv.wait(lock, [&] { return rendezvous->settled; });
  return rendezvous->ran;
}

void Core::add_plugin(std::unique_ptr<Plugin> plugin) {
  if (!plugin) return;
  Plugin& ref = *plugin;
  // Keyed by the object's dynamic type through typeid on a reference, so plugin(typeid(Derived))
  // finds it. For two plug-ins of one type emplace keeps the first in the index, but both stay in
  // plugins_ and are initialized.
  plugins_by_type_.emplace(std::type_index(typeid(ref)), plugin.get());
  plugins_.push_back(std::move(plugin));
}

void Core::add_state(std::type_index type, std::shared_ptr<void> state) {
  // Managing a type again replaces the earlier state rather than failing.
  states_.insert_or_assign(type, std::move(state));
}

void Core::set_invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
}
void Core::set_setup_hook(SetupHook hook) {
  setup_hook_ = std::move(hook);
}
void Core::add_window_event_handler(WindowEventHandler handler) {
  window_event_handlers_.push_back(std::move(handler));
}

result<void> Core::build(Context context) {
  if (built_) return fail("the application is already built");
  std::error_code no_program;
  // A failed read leaves program_ empty and is not an error; relaunch_and_exit tries the link
  // again.
  program_ = std::filesystem::read_symlink("/proc/self/exe", no_program);
  context_.emplace(std::move(context));
  AppHandle app(shared_from_this());
  for (const auto& plugin : plugins_) {
    const Json& section = context_->config.plugins;
    std::string name(plugin->name());
    // A plug-in gets the entry named after it only when the plugins section is an object holding
    // that key; otherwise it gets a default-constructed Json.
    Json config = section.is_object() && section.contains(name) ? section.at(name) : Json();
    plugin->link(app);
    // The first failing plug-in ends the build: built_ stays false and the backend is never
    // attached, while plug-ins earlier in the list stay initialized.
    if (auto initialized = plugin->initialize(app, config); !initialized) return initialized;
  }
  // Only now the display and the web engine: a plug-in may have ended the process already (a
  // second copy handing over), and that must work, and be quick, without either.
  if (auto attached = backend_->attach(*this); !attached) return attached;
  built_ = true;
  return {};
}

void* Core::state(std::type_index type) const {
  auto it = states_.find(type);
  if (it == states_.end()) {
    std::fprintf(stderr,
                 "state() called for a type that was never managed (%s); "
                 "register it with Builder::manage first\n",
                 type.name());
    // Asking for unmanaged state is treated as a programming error and ends the process instead of
    // returning null.
    std::abort();
  }
  return it->second.get();
}

void* Core::plugin(std::type_index type) const {
  auto it = plugins_by_type_.find(type);
  return it == plugins_by_type_.end() ? nullptr : it->second;
}

std::string Core::local_url(std::string_view app_path) const {
  while (app_path.starts_with('/')) app_path.remove_prefix(1);
  return std::string(kLocalScheme) + "://" + std::string(kLocalHost) + "/" + std::string(app_path);
}

result<void> Core::set_menu(Menu menu) {
  return call_on_main([&]() -> result<void> { return backend_->set_menu(menu); });
}

std::string Core::next_menu_id() {
  // Pre-increment makes ids start at "submenu-1", then "submenu-2", one per built submenu over the
  // core's life.
  return "submenu-" + std::to_string(++menu_ids_);
}

void Core::add_menu_handler(std::function<void(AppHandle, std::string_view)> handler) {
  std::lock_guard lock(handlers_mutex_);
  menu_handlers_.push_back(std::move(handler));
}

void Core::menu_event(std::string_view id) {
  std::vector<std::function<void(AppHandle, std::string_view)>> handlers;
  {
    std::lock_guard lock(handlers_mutex_);
    // Copied under the lock and called outside it, so a menu handler can add another handler
    // without deadlocking.
    handlers = menu_handlers_;
  }
  AppHandle app(shared_from_this());
  for (auto& handler : handlers) handler(app, id);
}

void Core::listen(std::string event, std::function<void(std::string_view)> handler) {
  std::lock_guard lock(handlers_mutex_);
  listeners_.emplace(std::move(event), std::move(handler));
}

void Core::emit(std::string event, std::string payload) {
  auto self = shared_from_this();
  // Posted without waiting; the captured self keeps the core alive until the delivery runs on the
  // main thread.
  run_on_main(
      [self, event = std::move(event), payload = std::move(payload)] {
        std::vector<std::function<void(std::string_view)>> matching;
        {
          // Called outside the lock: a listener may add listeners or emit again.
          std::lock_guard lock(self->handlers_mutex_);
          auto [first, last] = self->listeners_.equal_range(event);
          for (auto it = first; it != last; ++it) matching.push_back(it->second);
        }
        for (auto& listener : matching) {
          // Each listener views its own fresh copy, valid only for the duration of its call.
          const std::string own_copy = payload;
          listener(own_copy);
        }
      },
      false);
}

}  // namespace shell::detail
