// The GTK backend as the program sees it: a stand-in that loads the backend's module from the
// program's own folder the first time a backend is needed, which is attach() after the plug-ins
// initialised. A second copy that hands its arguments over and ends never loads GTK or WebKit,
// and so never pays for binding their ~190 libraries.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "module.hpp"

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;

// Beside the running program, links resolved; never a search path or the environment, which
// would let whatever comes first there run inside the program.
result<fs::path> module_path() {
  std::error_code ec;
  const fs::path program = fs::canonical("/proc/self/exe", ec);
  if (ec) return fail("cannot find the program's own file: " + ec.message());
  return program.parent_path() / SHELL_GTK_MODULE;
}

result<std::unique_ptr<detail::Backend>> load_backend() {
  auto path = module_path();
  if (!path) return std::unexpected(path.error());
  // RTLD_NOW: a module that does not fit this program fails here, in one message.
  void* module = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = dlerror();
    return fail("cannot load the GTK backend: " + std::string(why ? why : path->string()));
  }
  // Never closed: GTK and WebKit cannot be unloaded, and the backend lives to the end.
  auto create = reinterpret_cast<detail::Backend* (*)()>(dlsym(module, kModuleFactory));
  if (!create) return fail(path->string() + " is not the GTK backend: no " + kModuleFactory);
  std::unique_ptr<detail::Backend> backend(create());
  if (!backend) return fail(path->string() + " made no backend");
  return backend;
}

class ModuleBackend final : public detail::Backend {
 public:
  result<void> attach(detail::Core& core) override {
    auto backend = load();
    if (!backend) return std::unexpected(backend.error());
    return (*backend)->attach(core);
  }

  bool on_main_thread() const override {
    if (const Backend* backend = loaded_.load(std::memory_order_acquire))
      return backend->on_main_thread();
    return std::this_thread::get_id() == main_thread_;
  }

  void post(std::function<void()> fn) override { need().post(std::move(fn)); }
  int run(std::function<void()> ready) override { return need().run(std::move(ready)); }
  void quit(int code) override { need().quit(code); }

  result<std::unique_ptr<detail::BackendWindow>> create_window(
      const WindowBuilder::Options& options) override {
    return need().create_window(options);
  }
  result<void> set_menu(const Menu& menu) override { return need().set_menu(menu); }
  std::vector<Monitor> monitors() const override { return need().monitors(); }

  result<void> open_uri(const std::string& uri) override { return need().open_uri(uri); }
  result<void> notify(const Notification& notification) override {
    return need().notify(notification);
  }
  result<void> set_badge(std::optional<std::int64_t> count) override {
    return need().set_badge(count);
  }
  double idle_seconds() override { return need().idle_seconds(); }
  std::optional<std::filesystem::path> downloads_dir() override { return need().downloads_dir(); }

 private:
  result<Backend*> load() const {
    std::call_once(once_, [this] {
      auto made = load_backend();
      if (!made) {
        error_ = made.error();
        return;
      }
      backend_ = std::move(*made);
      loaded_.store(backend_.get(), std::memory_order_release);
    });
    if (!backend_) return std::unexpected(error_);
    return backend_.get();
  }

  // For calls that cannot report an error: without its backend the program cannot go on.
  Backend& need() const {
    auto backend = load();
    if (!backend) {
      std::fprintf(stderr, "%s: %s\n", program_invocation_short_name,
                   backend.error().message.c_str());
      std::fflush(stderr);
      std::abort();
    }
    return **backend;
  }

  std::thread::id main_thread_ = std::this_thread::get_id();
  mutable std::once_flag once_;  // guards the two below, written once
  mutable std::unique_ptr<Backend> backend_;
  mutable Error error_;
  mutable std::atomic<Backend*> loaded_{nullptr};
};

}  // namespace
}  // namespace shell::gtk

namespace shell::detail {
std::unique_ptr<Backend> make_backend() {
  return std::make_unique<gtk::ModuleBackend>();
}
}  // namespace shell::detail
