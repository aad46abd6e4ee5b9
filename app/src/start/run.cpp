// The start-up road: builder, plug-ins, states and handlers; the context on its own thread; the
// application; the event loop.
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "korvanta.hpp"
#include "lifecycle/detached_thread.hpp"
#include "shell/plugins/deep_link.hpp"
#include "shell/plugins/notification.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/single_instance.hpp"
#include "shell/plugins/window_state.hpp"
#include "shell/updater/plugin.hpp"

namespace korvanta {
namespace {

// The configuration builder is one long routine over a large record: give it room.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

shell::Context build_context_on_large_stack(shell::Assets assets) {
  // The thread sets the promise as its last step and owns it, so nothing it touches goes away
  // while it ends.
  auto done = std::make_shared<std::promise<shell::Context>>();
  auto context = done->get_future();
  auto input = std::make_shared<shell::Assets>(std::move(assets));
  const int error = start_detached(
      [done, input] { done->set_value(build_context(std::move(*input))); }, kContextStackBytes);
  if (error != 0) {
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  }
  return context.get();
}

}  // namespace

shell::Builder make_builder() {
  shell::Builder builder;
  builder.plugin(std::make_unique<shell::plugins::SingleInstance>(
      [](shell::AppHandle app, std::vector<std::string> args, std::string cwd) {
        on_second_instance(app, std::move(args), std::move(cwd));
      }));
  builder.plugin(std::make_unique<shell::plugins::DeepLink>());
  builder.plugin(std::make_unique<shell::plugins::WindowState>(".window-state.json",
                                                               shell::plugins::WindowState::kAll));
  builder.plugin(std::make_unique<shell::plugins::Opener>());
  builder.plugin(std::make_unique<shell::plugins::Notifications>());
  builder.plugin(std::make_unique<shell::updater::UpdaterPlugin>());
  builder.manage<Yakinlik>();
  builder.manage<Hedef>();
  builder.invoke_handler([](shell::Invoke invoke) { return dispatch_command(std::move(invoke)); });
  builder.setup(setup_app);
  builder.on_window_event(on_window_event);
  return builder;
}

void run() {
  shell::Builder builder = make_builder();
  shell::Context context = build_context_on_large_stack(embedded_assets());
  auto app = builder.build(std::move(context));
  if (!app) fatal("Korvanta başlatılamadı: " + app.error().message);
  int code = app->run(on_run_event);
  std::exit(code);
}

}  // namespace korvanta
